# shellcheck shell=bash
# Sourced by scripts/demo.sh and the benchmarks: the peers that an installation laid out by
# scripts/layout.sh talks to (nginx and the version-server stand-in on free loopback ports), a fresh
# installation served over HTTPS, a private X display with its desktop, the launcher started in its
# environment, and its main window found and clicked with xdotool. Every process started here is
# ended by stop_started, which the caller runs from its EXIT trap. Every wait is bounded.

started_pids=()
servers_source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Ends every process started here, the last started first.
stop_started() {
  local i pid
  for ((i = ${#started_pids[@]} - 1; i >= 0; i--)); do
    pid=${started_pids[i]}
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  started_pids=()
}

# Waits (at most seconds, default 10) until the command succeeds.
wait_for() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}

# Whether Xvfb has written its display number whole (the line ends): "12" may be read as "1" before.
display_written() { [ -f "$1" ] && [ "$(wc -l <"$1")" -ge 1 ]; }

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# nginx serving root on 127.0.0.1:port, its files in state; patches and the published client limited
# to rate KB/s when given; with TLS when a certificate and its key are given.
start_nginx() {
  local root=$1 port=$2 state=$3 rate=${4:-0} certificate=${5:-} key=${6:-} limit="" tls=""
  mkdir -p "$state/temp"
  [ "$rate" -gt 0 ] && limit="location /patch/ { limit_rate ${rate}k; } location /client/ { limit_rate ${rate}k; }"
  [ -n "$certificate" ] && tls="ssl; ssl_certificate $certificate; ssl_certificate_key $key"
  cat >"$state/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $state/nginx.pid;
error_log $state/error.log warn;
events { worker_connections 64; }
http {
  default_type application/octet-stream;
  types { text/html html; }
  client_body_temp_path $state/temp/body;
  proxy_temp_path $state/temp/proxy;
  fastcgi_temp_path $state/temp/fastcgi;
  uwsgi_temp_path $state/temp/uwsgi;
  scgi_temp_path $state/temp/scgi;
  access_log $state/access.log;
  server {
    listen 127.0.0.1:$port $tls;
    root $root;
    $limit
  }
}
EOF
  /usr/sbin/nginx -p "$state/" -c "$state/nginx.conf" -e "$state/error.log" &
  started_pids+=($!)
  wait_for 10 port_open "$port" || { echo "nginx did not start: $(cat "$state/error.log")" >&2; return 1; }
}

# A certificate authority made with openssl in folder: ca.pem, and server.pem with server.key for
# 127.0.0.1 and localhost signed by it.
make_test_ca() {
  local folder=$1 ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  mkdir -p "$folder"
  openssl req -x509 "${ec[@]}" -keyout "$folder/ca.key" -out "$folder/ca.pem" -days 2 -subj '/CN=Vorn Demo CA' \
    -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign' 2>/dev/null
  openssl req "${ec[@]}" -keyout "$folder/server.key" -out "$folder/server.csr" -subj '/CN=127.0.0.1' 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' \
    >"$folder/server.ext"
  openssl x509 -req -in "$folder/server.csr" -CA "$folder/ca.pem" -CAkey "$folder/ca.key" -CAcreateserial \
    -out "$folder/server.pem" -days 2 -extfile "$folder/server.ext" 2>/dev/null
}

# The version-server stand-in answering from table on 127.0.0.1:port; its requests go to log.
start_version_server() {
  local program=$1 table=$2 port=$3 log=$4
  rm -f "$log.ready"
  "$program" --port "$port" --table "$table" --log "$log" --ready "$log.ready" &
  started_pids+=($!)
  wait_for 10 test -e "$log.ready" || { echo "the version server did not start" >&2; return 1; }
}

# Whether the window manager now has count desktops, asked for here first: one that has taken the
# screen but is still starting drops the request, so each try asks again.
desktops_become() {
  local count=$1
  xdotool set_num_desktops "$count" 2>/dev/null && [ "$(xdotool get_num_desktops 2>/dev/null)" = "$count" ]
}

# Waits (at most seconds for each step) until the window manager serves requests from its event loop:
# it answers a change of the number of desktops, made and taken back here. A window mapped while it
# still starts (it has taken the screen, its event loop does not run yet) may never be shown.
wait_for_window_manager() {
  local seconds=$1 desktops=""
  for _ in $(seq $((seconds * 10))); do
    desktops=$(xdotool get_num_desktops 2>/dev/null) && break
    desktops=""
    sleep 0.1
  done
  [ -n "$desktops" ] && wait_for "$seconds" desktops_become $((desktops + 1)) &&
    wait_for "$seconds" desktops_become "$desktops"
}

# A private Xvfb (it picks its own display number) exported as DISPLAY; with "desktop", also the
# openbox window manager, the xcompmgr compositor and the trayer tray host. -noreset: an X server
# resets when its last client leaves, and a client that connects during the reset is refused.
start_display() {
  local state=$1 with=${2:-}
  mkdir -p "$state"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$state/display" >"$state/xvfb.log" 2>&1 &
  started_pids+=($!)
  wait_for 10 display_written "$state/display" || { echo "Xvfb did not start" >&2; return 1; }
  DISPLAY=":$(head -n1 "$state/display")"
  export DISPLAY
  [ "$with" = desktop ] || return 0
  HOME=$state openbox --sm-disable >/dev/null 2>&1 &
  started_pids+=($!)
  wait_for_window_manager 10 || { echo "the window manager did not answer" >&2; return 1; }
  xcompmgr >/dev/null 2>&1 &
  started_pids+=($!)
  trayer --edge bottom --align right --widthtype request --height 32 --SetDockType true \
    --transparent false >/dev/null 2>&1 &
  started_pids+=($!)
  wait_for 10 xdotool search --class trayer >/dev/null || { echo "the tray host did not show" >&2; return 1; }
}

# Exports the settings of home/launcher.env (written by scripts/layout.sh), which keep the
# launcher's registry, drive C:, pipes, desktop folder and XDG folders inside the work folder.
export_launcher_env() {
  local name value
  while IFS='=' read -r name value; do export "$name=$value"; done <"$1/launcher.env"
}

# A fresh installation in work, laid out by scripts/layout.sh: the launcher's folder without the game
# and an empty drive C:; the whole client at version 1001 with four packs of pack_size bytes, served
# over HTTPS by a second nginx (rate KB/s a connection, 0 for no limit) under a CA made here that the
# launcher trusts through AutoHttps.dat; the version server answering READY for 1001. Sets install,
# game (the folder the client is installed into), web_port, client_port, version_port and login_port.
serve_fresh_installation() {
  local build=$1 work=$2 pack_size=$3 rate=$4
  install=$work/install
  # shellcheck disable=SC2034  # for the caller
  game="$work/home/c/Program Files (x86)/Korvath/Vantaris Online"
  web_port=$(free_port)
  client_port=$(free_port)
  version_port=$(free_port)
  login_port=$(free_port)
  mkdir -p "$work/servers"
  make_test_ca "$work/servers/ca"
  bash "$servers_source_dir/scripts/layout.sh" --build "$build" --install "$install" --home "$work/home" \
    --web "$work/web" --table "$work/servers/versions.table" --web-port "$web_port" \
    --version-port "$version_port" --patches 0 --ca "$work/servers/ca/ca.pem" --client "$client_port" \
    --login-port "$login_port" --packs 4 --pack-size "$pack_size"
  start_nginx "$work/web" "$web_port" "$work/servers/nginx"
  start_nginx "$work/web" "$client_port" "$work/servers/nginx-tls" "$rate" "$work/servers/ca/server.pem" \
    "$work/servers/ca/server.key"
  start_version_server "$build/peers/versionserver/versionserver" "$work/servers/versions.table" \
    "$version_port" "$work/servers/versionserver.log"
}

# Starts the launcher of the installation folder by its absolute path, with the settings of
# home/launcher.env; its process id in launcher_pid.
start_launcher() {
  export_launcher_env "$2"
  "$1/vorn" &
  launcher_pid=$!
  started_pids+=("$launcher_pid")
}

# The main window of the launcher start_launcher started (its largest visible window), as "X Y" on
# the screen.
main_window_place() {
  # shellcheck disable=SC2034  # xdotool's --shell output also sets SCREEN and WINDOW
  local window best="" area=0 X Y WIDTH HEIGHT SCREEN WINDOW
  for window in $(xdotool search --onlyvisible --pid "$launcher_pid" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$window")"
    [ $((WIDTH * HEIGHT)) -gt "$area" ] && area=$((WIDTH * HEIGHT)) && best="$X $Y"
  done
  [ "$area" -gt 200000 ] && echo "$best"
}

# A rectangle of the skin document, as "left,top,right,bottom".
skin_rect() { sed -n "s:.*<$1>\(.*\)</$1>.*:\1:p" "$servers_source_dir/res/dat/SkinConfig.xml"; }

# The screen centre of a skin rectangle of the pages (which lie at the skin's DownInfo), as "X Y".
page_centre() {
  local place page_left page_top left top right bottom
  place=$(main_window_place) || return 1
  IFS=, read -r page_left page_top _ _ < <(skin_rect DownInfo)
  IFS=, read -r left top right bottom < <(skin_rect "$1")
  echo "$((${place% *} + page_left + (left + right) / 2)) $((${place#* } + page_top + (top + bottom) / 2))"
}

# A click at the centre of a skin rectangle of the pages.
click_in_page() {
  local centre
  centre=$(page_centre "$1") || return 1
  # shellcheck disable=SC2086  # "X Y"
  xdotool mousemove $centre sleep 0.3 click 1
}
