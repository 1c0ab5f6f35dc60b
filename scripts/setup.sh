#!/usr/bin/env bash
# Installs every Debian package that building, testing, benchmarking and the demo need.
# Safe to run again: it only calls apt-get when something is missing, and says nothing then.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  # libraries the launcher links
  libcurl4-openssl-dev libssl-dev libtinyxml-dev libjsoncpp-dev libarchive-dev liblzma-dev zlib1g-dev
  libgtk-3-dev libpng-dev libwebkit2gtk-4.1-dev
  # the start-up benchmark's first-paint timer
  libx11-dev libxdamage-dev
  # peers and tools the tests, benchmarks and demo start
  nginx-light vsftpd p7zip-full zip unzip gcab libarchive-tools openssl
  xvfb xauth xdotool xclip imagemagick fonts-wqy-zenhei
  # reads the texts the end-to-end tests check on screen, as a person reads them
  tesseract-ocr tesseract-ocr-eng
  # the desktop a player has, for the window, end-to-end and demo runs: window manager, compositor,
  # tray host
  openbox xcompmgr trayer
  hyperfine aria2 curl procps python3 iproute2 ca-certificates
  # holds a system call of a started program for a while, so a test can reach a narrow window
  strace
  # a game folder on an exFAT drive, mounted through FUSE
  exfatprogs exfat-fuse
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

export DEBIAN_FRONTEND=noninteractive
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
echo "setup: installing ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# The packaged servers must not run as system services: tests start their own on free ports.
for svc in nginx vsftpd; do
  "${sudo_cmd[@]}" systemctl disable --now "$svc" >/dev/null 2>&1 || true
  "${sudo_cmd[@]}" service "$svc" stop >/dev/null 2>&1 || true
done
