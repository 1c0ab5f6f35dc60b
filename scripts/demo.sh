#!/usr/bin/env bash
# The launcher against local stand-ins:
#
#   bash scripts/demo.sh [--fresh]
#
# Set-up, a release build, then a work folder under ~/.cache/vorn-demo that holds the installation
# and everything the launcher writes (registry, drive C:, pipes, desktop folder), nginx and the
# version-server stand-in on free loopback ports, and `vorn` started by its absolute path. The
# installed client is at version 1001; the version server names two patches that nginx serves, and
# the launcher brings the client to 1003 and shows its ready page. With --fresh there is no client
# yet: the launcher's folder holds only the launcher and drive C: is empty; a second nginx serves the
# whole client over HTTPS (a CA made here, trusted through AutoHttps.dat), and the launcher downloads
# and installs it from its client-download page, then checks its version and shows the ready page. The login-server stand-in knows
# the demo account; a login there starts the game-client stand-in with the account's token.
#
# With a reachable display ($DISPLAY) you use the launcher yourself; the demo ends when it does.
# Without one, it runs on a private Xvfb (with openbox, xcompmgr and trayer), drives the update road
# with xdotool, saves screenshots in the work folder and prints what happened. Everything the demo
# started is ended when it ends.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$source_dir/build/release
work=${XDG_CACHE_HOME:-$HOME/.cache}/vorn-demo
fresh=0

for arg in "$@"; do
  case "$arg" in
    --fresh) fresh=1 ;;
    *) echo "usage: bash scripts/demo.sh [--fresh]" >&2; exit 2 ;;
  esac
done

say() { printf '\n== %s\n' "$*"; }

# shellcheck source=scripts/servers.sh
source "$source_dir/scripts/servers.sh"
trap stop_started EXIT

build_release() {
  say "Set-up and release build ($build)"
  bash "$source_dir/scripts/setup.sh"
  cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_TESTS=OFF >/dev/null
  local log
  if ! log=$(cmake --build "$build" --target vorn vorn-tool versionserver Update OstrelData ZeZoruvid \
    VEDizoZadadIRO VuZuvudo gameclient ZoVazo loginserver 2>&1); then
    echo "$log" >&2
    exit 1
  fi
  echo "${log##*$'\n'}"
}

# The installation of version 1001, its web folder with two patches, nginx and the version server.
prepare_installation() {
  if [ "$fresh" = 1 ]; then
    prepare_fresh_installation
    return
  fi
  say "Work folder $work"
  rm -rf "${work:?}"/{install,home,web,servers,screens,display}
  mkdir -p "$work/servers" "$work/screens"
  install=$work/install
  web_port=$(free_port)
  version_port=$(free_port)
  login_port=$(free_port)
  bash "$source_dir/scripts/layout.sh" --build "$build" --install "$install" --home "$work/home" \
    --web "$work/web" --table "$work/servers/versions.table" --web-port "$web_port" \
    --version-port "$version_port" --patches 2 --patch-size $((2 << 20)) --login-port "$login_port"
  # 2 MiB patches at 512 KB/s: the progress shows for a few seconds each.
  start_nginx "$work/web" "$web_port" "$work/servers/nginx" 512
  start_version_server "$build/peers/versionserver/versionserver" "$work/servers/versions.table" \
    "$version_port" "$work/servers/versionserver.log"
  echo "nginx on 127.0.0.1:$web_port, version server on 127.0.0.1:$version_port"
  echo "installation $install at version $(cat "$install/version.dat")"
}

# --fresh: the launcher's folder without the game and an empty drive C:; the whole client at version
# 1001 published by a second nginx with TLS under a CA made here (the launcher trusts it through
# AutoHttps.dat); the version server answers READY for 1001.
prepare_fresh_installation() {
  say "Work folder $work (a fresh installation)"
  rm -rf "${work:?}"/{install,home,web,servers,screens,display}
  mkdir -p "$work/screens"
  # Packs of 2 MiB at 512 KB/s a connection: the progress shows for a few seconds.
  serve_fresh_installation "$build" "$work" $((2 << 20)) 512
  echo "nginx on 127.0.0.1:$web_port, the client on https://127.0.0.1:$client_port/client/," \
    "version server on 127.0.0.1:$version_port"
  echo "launcher folder $install without the game; drive C: ($work/home/c) empty"
}

screenshot() {
  import -window root "$work/screens/$1.png"
  echo "screenshot $work/screens/$1.png"
}

drive_update_road() {
  say "Update road"
  wait_for 60 main_window_place >/dev/null || { echo "demo: the launcher showed no window" >&2; exit 1; }
  echo "main window at $(main_window_place)"
  local arriving="$install/AutoPatch/update/my/0/1002.zip.jx!"
  if wait_for 60 test -e "$arriving"; then
    sleep 2
    screenshot 1-patching
  else
    echo "demo: no patch download started" >&2
  fi
  wait_for 120 grep -qx 1003 "$install/version.dat" || echo "demo: version.dat still reads $(cat "$install/version.dat")" >&2
  wait_for 20 grep -qx 1003 "$work/servers/versionserver.log" || true
  sleep 2
  screenshot 2-ready
}

# --fresh: the client-download page, Install (the default folder on the largest drive), the download
# over HTTPS, and the ready page once the installed client's version is checked.
drive_fresh_install() {
  say "Installing the client"
  wait_for 60 main_window_place >/dev/null || { echo "demo: the launcher showed no window" >&2; exit 1; }
  echo "main window at $(main_window_place)"
  sleep 5
  screenshot 1-client-download-page
  click_in_page ButtonResDownStart
  if wait_for 60 test -e "$game/vx.tpd.jx!"; then
    sleep 1
    screenshot 2-downloading
  else
    echo "demo: no pack download started" >&2
  fi
  wait_for 120 test -e "$game/version.dat" || echo "demo: the client was not installed" >&2
  wait_for 30 grep -qs 1001 "$work/servers/versionserver.log" || true
  sleep 3
  screenshot 3-ready
}

report_fresh() {
  say "What happened"
  echo "installed in $game: version.dat $(cat "$game/version.dat" 2>/dev/null || echo missing)"
  echo "files from the client's archive and packs:"
  (cd "$game" && find . -type f ! -path './AutoPatch/update/*' -printf '  %P (%s bytes)\n' | sort) 2>/dev/null || true
  echo "requests for the client over HTTPS:"
  grep -o '"GET /client/[^ ]*' "$work/servers/nginx-tls/access.log" 2>/dev/null | sort | uniq -c || true
  echo "version server was asked for: $(tr '\n' ' ' <"$work/servers/versionserver.log" 2>/dev/null)"
  echo "desktop shortcut: $(grep -h '^Exec=' "$work/home/Desktop/"*.desktop 2>/dev/null || echo none)"
  if compgen -G "$work/screens/*.png" >/dev/null; then echo "screenshots: $work/screens"; fi
}

# ----- The login step -----
demo_account=demo
demo_password=demo-password
demo_token=DEMO-TOKEN-3b1f0c

# The login-server stand-in on the port the lay-out wrote into the configuration, knowing the demo
# account; its record and the stand-ins' records go to the home folder's records/.
start_login_server() {
  printf '%s %s %s\n' "$demo_account" "$demo_password" "$demo_token" >"$work/servers/accounts.txt"
  "$build/peers/loginserver/loginserver" --port "$login_port" --accounts "$work/servers/accounts.txt" \
    --log "$work/home/records/loginserver.log" &
  started_pids+=($!)
  wait_for 10 port_open "$login_port" || { echo "the login server did not start" >&2; return 1; }
  echo "login server on 127.0.0.1:$login_port, account \"$demo_account\", password \"$demo_password\""
}

drive_login() {
  say "Login"
  local account password records=$work/home/records
  account=$(page_centre EditAccountRect) && password=$(page_centre EditPasswordRect) || {
    echo "demo: the launcher shows no window to log in with" >&2
    return 0
  }
  # shellcheck disable=SC2086  # "X Y"
  xdotool mousemove $account click 1 sleep 1 type --delay 60 "$demo_account"
  # shellcheck disable=SC2086
  xdotool mousemove $password click 1 sleep 1 type --delay 60 "$demo_password"
  sleep 1
  screenshot 3-login-typed
  xdotool key Return
  if wait_for 30 grep -qx end "$records/GameStart.out" 2>/dev/null; then
    echo "the game client stand-in was started; its record (the token only as its SHA-256):"
    sed 's/^/  /' "$records/GameStart.out"
    echo "  (sha256 of the demo token: $(printf '%s' "$demo_token" | sha256sum | cut -d' ' -f1))"
  else
    echo "demo: the game did not start; the login server saw: $(cat "$records/loginserver.log" 2>/dev/null)" >&2
  fi
  echo "the login server saw: $(cat "$records/loginserver.log" 2>/dev/null)"
  if wait_for 15 bash -c "! kill -0 $launcher_pid 2>/dev/null"; then
    wait "$launcher_pid" && echo "the launcher left with exit code 0" || echo "the launcher left with exit code $?"
  else
    screenshot 4-after-login
    echo "the launcher is still running after the login"
  fi
}

drive_exit() {
  say "Exit"
  local place x y left top right bottom
  place=$(main_window_place) || return 0
  IFS=, read -r left top right bottom < <(skin_rect ButtonExit)
  x=$((${place% *} + (left + right) / 2))
  y=$((${place#* } + (top + bottom) / 2))
  xdotool mousemove "$x" "$y" sleep 0.3 click 1
  if wait_for 10 bash -c "! kill -0 $launcher_pid 2>/dev/null"; then
    wait "$launcher_pid" && echo "the launcher left with exit code 0" || echo "the launcher left with exit code $?"
  else
    echo "the launcher is still running after Exit"
  fi
}

report() {
  say "What happened"
  echo "version.dat: $(cat "$install/version.dat")"
  echo "version server was asked for: $(tr '\n' ' ' <"$work/servers/versionserver.log" 2>/dev/null)"
  echo "patches served:"
  grep -o '"GET /patch/[^ ]*' "$work/servers/nginx/access.log" 2>/dev/null | sort | uniq -c || true
  echo "files the patches brought:"
  (cd "$install" && find data -type f -printf '  %p (%s bytes)\n' 2>/dev/null) || true
  [ -s "$install/OstrelData.out" ] && echo "statistics handed to the OstrelData stand-in:" &&
    sed 's/^/  /' "$install/OstrelData.out"
  if compgen -G "$work/screens/*.png" >/dev/null; then echo "screenshots: $work/screens"; fi
}

build_release
prepare_installation
start_login_server
if [ -n "${DISPLAY:-}" ] && xdotool getdisplaygeometry >/dev/null 2>&1; then
  say "Starting $install/vorn on $DISPLAY; the demo ends when the launcher does"
  start_launcher "$install" "$work/home"
  wait "$launcher_pid" || true
  if [ "$fresh" = 1 ]; then report_fresh; else report; fi
else
  say "No display: a private Xvfb with openbox, xcompmgr and trayer"
  start_display "$work/display" desktop
  start_launcher "$install" "$work/home"
  if [ "$fresh" = 1 ]; then
    drive_fresh_install
    drive_login
    drive_exit
    report_fresh
  else
    drive_update_road
    drive_login
    drive_exit
    report
  fi
fi
