#!/usr/bin/env bash
# Lays out a launcher installation and the web folder that serves it, for the end-to-end tests and
# the demo (one way for both). It writes files only: the caller starts nginx on the web folder and
# the version-server stand-in with the table, on the ports given here.
#
#   bash scripts/layout.sh --build DIR --install DIR --home DIR --web DIR --table FILE
#                          --web-port N --version-port N
#                          [--local-version V] [--patches N] [--patch-size BYTES] [--slow-unpack 0|1]
#                          [--ca FILE]
#                          [--login-port N] [--game NAME]
#
# --build          the build folder (the launcher, its stand-ins and vorn-tool are found there)
# --install        the launcher's folder to create (the game folder: the launcher lives in it)
# --home           the folder for everything the launcher keeps outside its installation: registry,
#                  drive C:, pipes, desktop folder, runtime and XDG folders; home/launcher.env lists
#                  the settings (NAME=value lines) that point the launcher there
# --web            nginx's root: the patches under patch/, the web pages the configuration names
# --table          the version-server stand-in's table to write: each version from the local one
#                  answers UPDATE with the next patch, the newest answers READY
# --web-port       nginx's port on 127.0.0.1; every address of the configuration points there
# --version-port   the version-server stand-in's port on 127.0.0.1 (SocketConfig.ini)
# --local-version  the installed client's version (version.dat), default 1001
# --patches        how many patches lead to the newest version, default 2
# --patch-size     bytes of incompressible data in each patch (a slow download), default 65536
# --slow-unpack    1: the patch's data is text (random bytes in base64) packed with BZip2, which the
#                  launcher unpacks at some 15 MB/s, a few seconds for 100 MB; default 0
# --ca             the PEM bundle trusted for HTTPS downloads (AutoHttps.dat), default the system's
# --game           the game client's program name (the configuration's GameProcess without ".exe"),
#                  default the configured one, Vantaris. The launcher closes every program of that name
#                  before it patches: installations that run side by side (tests) each need their own
#
# A fresh installation instead of an installed client:
#                  [--client PORT [--packs N] [--pack-size BYTES]]
# --client         the launcher's folder without the game (no version.dat, no game client) and drive C:
#                  empty, so the launcher starts on its client-download page; the whole client (this
#                  installation at --local-version, with version.dat and the game) is published under
#                  --web's client/ for https://127.0.0.1:PORT/client/, where the caller serves --web
#                  with TLS under a certificate that --ca trusts: version.dat, the check list, mirel.7z
#                  (the client's files, made with 7z) and the resource packs
# --packs          resource packs published beside mirel.7z, 2 to 4 (vx.tpd, data.tpd, vx_1.tpd,
#                  data_1.tpd in this order), default 4
# --pack-size      bytes of incompressible data in each pack, default 65536
# --login-port     the login-server stand-in's port on 127.0.0.1 (the game configuration's ServerPort),
#                  default the configured one; the caller starts the stand-in (peers/loginserver)
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
local_version=1001
patches=2
patch_size=65536
slow_unpack=0
ca=/etc/ssl/certs/ca-certificates.crt
client_port="" packs=4 pack_size=65536
build="" install="" home="" web="" table="" web_port="" version_port=""
login_port="" game=""

fail() { echo "layout: $*" >&2; exit 1; }

while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || fail "$1 needs a value"
  case "$1" in
    --build) build=$2 ;;
    --install) install=$2 ;;
    --home) home=$2 ;;
    --web) web=$2 ;;
    --table) table=$2 ;;
    --web-port) web_port=$2 ;;
    --version-port) version_port=$2 ;;
    --local-version) local_version=$2 ;;
    --patches) patches=$2 ;;
    --patch-size) patch_size=$2 ;;
    --slow-unpack) slow_unpack=$2 ;;
    --ca) ca=$2 ;;
    --client) client_port=$2 ;;
    --packs) packs=$2 ;;
    --pack-size) pack_size=$2 ;;
    --login-port) login_port=$2 ;;
    --game) game=$2 ;;
    *) fail "unknown option $1" ;;
  esac
  shift 2
done
for name in build install home web table web_port version_port; do
  [ -n "${!name}" ] || fail "--${name//_/-} is required"
done
for name in web_port version_port local_version patches patch_size slow_unpack packs pack_size; do
  [[ "${!name}" =~ ^[0-9]+$ ]] || fail "--${name//_/-} must be a number"
done
[ -f "$ca" ] || fail "no certificate bundle at $ca"
build=$(realpath "$build") install=$(realpath -m "$install") home=$(realpath -m "$home") web=$(realpath -m "$web")

# A program or library of the build, by file name (the build's folders mirror the source tree).
built() {
  local found
  found=$(find "$build" -maxdepth 3 -path "$build/CMakeFiles" -prune -o -type f -name "$1" -print -quit)
  [ -n "$found" ] || fail "$1 is not built in $build"
  echo "$found"
}
tool=$(built vorn-tool)
launcher=$(built vorn)
updater=$(built Update)
statistics=$(built OstrelData.so)
browser=$(built ZeZoruvid.so)
site="http://127.0.0.1:$web_port"

mkdir -p "$install/AutoPatch/playskin" "$web/patch"

# The launcher, its web engine module (loaded only from beside it; the build puts it beside the
# launcher) and the stand-ins it loads or starts from its folder.
cp "$launcher" "$install/vorn"
[ -f "$(dirname "$launcher")/vorn-webengine.so" ] || fail "vorn-webengine.so is not built beside $launcher"
cp "$(dirname "$launcher")/vorn-webengine.so" "$install/vorn-webengine.so"
cp "$updater" "$install/Update"
cp "$statistics" "$install/OstrelData.so"
cp "$browser" "$install/ZeZoruvid.so"

printf '%s' "$local_version" >"$install/version.dat"

# The configuration documents are the built-in ones with every operator address turned into a page
# of the local web server (https://NAME.vantaris.example/PATH -> $site/NAME/PATH), scrambled.
plain=$(mktemp -d)
trap 'rm -rf "$plain"' EXIT
for doc in GameLoadInfo SkinConfig; do
  sed "s#https://\([a-z0-9]*\)\.vantaris\.example/#$site/\1/#g" "$source_dir/res/dat/$doc.xml" >"$plain/$doc.xml"
done
# The game client's program name: --game written into the configuration, or the configured one;
# without the ".exe" the launcher drops.
[[ "$game" =~ ^[A-Za-z0-9._-]*$ ]] || fail "--game must be a plain program name"
[ -z "$game" ] || sed -i "s#<GameProcess>[^<]*</GameProcess>#<GameProcess>$game.exe</GameProcess>#" "$plain/GameLoadInfo.xml"
game=$(sed -n 's:.*<GameProcess>\(.*\)</GameProcess>.*:\1:p' "$plain/GameLoadInfo.xml")
game=${game%.exe}
[[ "$game" =~ ^[A-Za-z0-9._-]+$ ]] || fail "the configured game program '$game' is no plain name"
for doc in GameLoadInfo SkinConfig; do
  "$tool" scramble "$plain/$doc.xml" "$install/AutoPatch/playskin/$doc.dat"
done
"$tool" scramble "$ca" "$install/AutoPatch/AutoHttps.dat"

cat >"$install/AutoPatch/AutoUpdate.ini" <<EOF
[config]
domainurl=$site/download1/en_my/
sourceip=$site/download1/en_my/
[update]
FocusVersion=0
EOF
cat >"$install/AutoPatch/SocketConfig.ini" <<EOF
[Server]
count=1
Server1=local 127.0.0.1 $version_port tcp 0
loopRound=5
conectTime=5
EOF
cat >"$install/AutoPatch/playskin/playkey.ini" <<EOF
[Appkey]
values=vorn-layout
type=11
sender=DoRurevi.exe
EOF

# Web pages the configuration names (news view, download registration, exit page).
page() {
  mkdir -p "$(dirname "$web/$1")"
  printf '<!DOCTYPE html><html><head><meta charset="utf-8"><title>%s</title></head>
<body style="margin:0;background:#10202c;color:#e8e0c8;font:16px sans-serif">
<h2 style="margin:16px">%s</h2><p style="margin:16px">%s</p></body></html>\n' "$2" "$2" "$3" >"$web/$1"
}
page www/launcher/news.html "Vantaris Online news" \
  "This page comes from the local web server on 127.0.0.1:$web_port, in place of the operator's news page."
page www/launcher/download-register.html "Download the client" "The client download starts from here."
page www/launcher/follow.html "Follow Vantaris Online" "The page the launcher shows on request."
page www/launcher/goodbye.html "Goodbye" "Thank you for playing Vantaris Online."

# The launcher's world outside its installation.
mkdir -p "$home"/{registry,c,pipes,Desktop,config,data,cache,system32,run}
chmod 700 "$home/run" "$home/pipes"  # socket folders are taken only while closed to others
printf 'XDG_DESKTOP_DIR="%s"\n' "$home/Desktop" >"$home/config/user-dirs.dirs"
# The operator's key that the game's installer makes: the launcher publishes its window under it.
VORN_REGISTRY_ROOT=$home/registry "$tool" regkey 'SOFTWARE\Brennic'
cat >"$home/launcher.env" <<EOF
HOME=$home
VORN_REGISTRY_ROOT=$home/registry
VORN_DRIVE_C=$home/c
VORN_PIPE_DIR=$home/pipes
VORN_SYSTEM_DIR=$home/system32
XDG_RUNTIME_DIR=$home/run
XDG_DESKTOP_DIR=$home/Desktop
XDG_CONFIG_HOME=$home/config
XDG_DATA_HOME=$home/data
XDG_CACHE_HOME=$home/cache
NO_AT_BRIDGE=1
WEBKIT_DISABLE_COMPOSITING_MODE=1
EOF

# The patches, made with the real 7z tool in the zip format under names "<version>.zip" (the launcher
# reads the new version from the four characters before the three-letter extension), and the
# version-server table that leads from the local version to the newest.
: >"$table"
version=$local_version
for _ in $(seq "$patches"); do
  next=$((version + 1))
  content="$plain/$next"
  mkdir -p "$content/data"
  printf 'Vantaris Online patch %s\n' "$next" >"$content/data/patch-$next.txt"
  method=Deflate
  if [ "$slow_unpack" = 1 ]; then
    method=BZip2
    head -c $((patch_size * 3 / 4)) /dev/urandom | base64 -w 76 >"$content/data/pack-$next.bin"
  else
    head -c "$patch_size" /dev/urandom >"$content/data/pack-$next.bin"
  fi
  rm -f "$web/patch/$next.zip"
  (cd "$content" && 7z a -tzip -mx=1 -mm=$method "$web/patch/$next.zip" data >/dev/null) || fail "7z could not make $next.zip"
  echo "$version UPDATE 127.0.0.1:$web_port patch $next.zip" >>"$table"
  version=$next
done
echo "$version READY" >>"$table"

# ----- The login road: login library, game client and pack tool stand-ins, the login server's port -----
# The stand-ins write their records under $home/records (VORN_PEER_RECORDS), not into the game.
lay_out_login() {
  [ -z "$login_port" ] || [[ "$login_port" =~ ^[0-9]+$ ]] || fail "--login-port must be a number"
  cp "$(built VEDizoZadadIRO.so)" "$install/VEDizoZadadIRO.so"
  cp "$(built VuZuvudo.so)" "$install/VuZuvudo.so"
  cp "$(built ZoVazo)" "$install/ZoVazo"
  cp "$(built gameclient)" "$install/$game"
  if [ -n "$login_port" ]; then
    sed -i "s#<ServerPort>[0-9]*</ServerPort>#<ServerPort>$login_port</ServerPort>#" "$plain/GameLoadInfo.xml"
    "$tool" scramble "$plain/GameLoadInfo.xml" "$install/AutoPatch/playskin/GameLoadInfo.dat"
  fi
  mkdir -p "$home/records"
  echo "VORN_PEER_RECORDS=$home/records" >>"$home/launcher.env"
}
lay_out_login

# ----- A fresh installation (--client): the whole client published over HTTPS -----

# The check-list folder of a pack: the full group's packs in 2, the incremental group's in 3.
pack_folder() { case "$1" in *_1.tpd) echo 3 ;; *) echo 2 ;; esac; }

# The client is the installation laid out above (with a skin version of its own); the launcher's
# folder then keeps only the launcher, its stand-ins and its configuration, which now names the TLS
# server as the download address.
lay_out_client() {
  [[ "$client_port" =~ ^[0-9]+$ ]] || fail "--client must be a port number"
  { [ "$packs" -ge 2 ] && [ "$packs" -le 4 ]; } || fail "--packs must be 2, 3 or 4"
  local published=$web/client client=$plain/client list name folder
  local names=(vx.tpd data.tpd vx_1.tpd data_1.tpd)
  list=$published/$local_version/checkdownloadlist.dat
  sed -i "s#^\(domainurl\|sourceip\)=.*#\1=https://127.0.0.1:$client_port/client/#" "$install/AutoPatch/AutoUpdate.ini"
  rm -rf "$published"
  mkdir -p "$published/1" "$published/2" "$published/3" "$published/$local_version" "$client/data2/platformskin"
  cp -a "$install/." "$client/"
  printf 'Vantaris Online skin %s' "$local_version" >"$client/data2/platformskin/version.dat"
  rm "$install/version.dat" "$install/$game"

  (cd "$client" && 7z a -t7z -mx=1 "$published/1/mirel.7z" . >/dev/null) || fail "7z could not make mirel.7z"
  "$tool" checkline "$published/1/mirel.7z" mirel.7z 1 client >"$list"
  for name in "${names[@]:0:$packs}"; do
    folder=$(pack_folder "$name")
    head -c "$pack_size" /dev/urandom >"$published/$folder/$name"
    "$tool" checkline "$published/$folder/$name" "$name" "$folder" pack >>"$list"
  done
  printf '%s\r\n' "$local_version" >"$published/version.dat"
  # The client download reports launch events: to the local web server, not the operator's service.
  echo "VORN_EVENT_ENDPOINT=$site/mobile/event" >>"$home/launcher.env"
}
[ -z "$client_port" ] || lay_out_client
