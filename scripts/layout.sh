#!/usr/bin/env bash
# Lays out a launcher installation and the web folder that serves it, for the end-to-end tests and
# the demo (one way for both). It writes files only: the caller starts nginx on the web folder and
# the version-server stand-in with the table, on the ports given here.
#
#   bash scripts/layout.sh --build DIR --install DIR --home DIR --web DIR --table FILE
#                          --web-port N --version-port N
#                          [--local-version V] [--patches N] [--patch-size BYTES] [--ca FILE]
#                          [--login-port N]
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
# --ca             the PEM bundle trusted for HTTPS downloads (AutoHttps.dat), default the system's
# --login-port     the login-server stand-in's port on 127.0.0.1 (the game configuration's ServerPort),
#                  default the configured one; the caller starts the stand-in (peers/loginserver)
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
local_version=1001
patches=2
patch_size=65536
ca=/etc/ssl/certs/ca-certificates.crt
build="" install="" home="" web="" table="" web_port="" version_port=""
login_port=""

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
    --ca) ca=$2 ;;
    --login-port) login_port=$2 ;;
    *) fail "unknown option $1" ;;
  esac
  shift 2
done
for name in build install home web table web_port version_port; do
  [ -n "${!name}" ] || fail "--${name//_/-} is required"
done
for name in web_port version_port local_version patches patch_size; do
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

# The launcher and the stand-ins it loads or starts from its folder.
cp "$launcher" "$install/vorn"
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
chmod 700 "$home/run"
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
  head -c "$patch_size" /dev/urandom >"$content/data/pack-$next.bin"
  rm -f "$web/patch/$next.zip"
  (cd "$content" && 7z a -tzip -mx=1 "$web/patch/$next.zip" data >/dev/null) || fail "7z could not make $next.zip"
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
  # The game client under the name the configuration gives it, without the ".exe" the launcher drops.
  local game
  game=$(sed -n 's:.*<GameProcess>\(.*\)</GameProcess>.*:\1:p' "$plain/GameLoadInfo.xml")
  game=${game%.exe}
  [[ "$game" =~ ^[A-Za-z0-9._-]+$ ]] || fail "the configured game program '$game' is no plain name"
  cp "$(built gameclient)" "$install/$game"
  if [ -n "$login_port" ]; then
    sed -i "s#<ServerPort>[0-9]*</ServerPort>#<ServerPort>$login_port</ServerPort>#" "$plain/GameLoadInfo.xml"
    "$tool" scramble "$plain/GameLoadInfo.xml" "$install/AutoPatch/playskin/GameLoadInfo.dat"
  fi
  mkdir -p "$home/records"
  echo "VORN_PEER_RECORDS=$home/records" >>"$home/launcher.env"
}
lay_out_login
