#!/usr/bin/env bash
# The launcher's own resident memory while it installs a whole client (2 GiB by default). Goal: the
# peak stays within 64 MiB of the idle figure.
#
#   bash bench/install_memory.sh   (environment: CLIENT=2048 MiB, RATE=0 KB/s, BUILD=build/release,
#                                   WORK_ROOT=/dev/shm, IDLE_SECONDS=10, TIMEOUT=1800 s)
#
# A release build without sanitizers in BUILD; a fresh installation laid out by scripts/layout.sh in a
# work folder under WORK_ROOT (it needs room for the published client and the installed one, about
# twice CLIENT: the script checks first and stops when there is not enough), its four packs of
# CLIENT/4 MiB served by nginx with TLS on loopback, at full speed or RATE KB/s a connection (a long
# installation shows memory that grows with time rather than with bytes). `vorn` runs on a private
# Xvfb with openbox, xcompmgr and trayer; its VmRSS (/proc/PID/status) is sampled every 200 ms:
# IDLE_SECONDS on the client-download page (the idle figure is the last of them), then from the click
# on Install until version.dat is in the game folder and the launcher has asked the version server
# for the installed version (its ready page). The news view's web engine runs in processes of its
# own, which are not counted.
#
# Prints the idle figure, the peak with what was under way then (packs arriving, or mirel.7z's
# extraction and the installation) and the kernel's high-water mark (VmHWM, reset at the click, which
# also holds what fell between samples), the difference of the higher of them against the goal, how
# long the installation took, the split of idle and peak into anonymous, file and shared memory with
# the thread count, and the load average. Every sample is kept in BUILD/install_memory.tsv (stage,
# milliseconds since the stage began, KiB). The installed packs are compared with the published ones.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build/release}
CLIENT=${CLIENT:-2048}
RATE=${RATE:-0}
WORK_ROOT=${WORK_ROOT:-/dev/shm}
IDLE_SECONDS=${IDLE_SECONDS:-10}
TIMEOUT=${TIMEOUT:-1800}
GOAL_MIB=64

# Set through clock_ms.
stage_ms=0 installed_ms=0 ready_ms=0

fail() { echo "install_memory: $*" >&2; exit 1; }

for name in CLIENT RATE IDLE_SECONDS TIMEOUT; do
  [[ "${!name}" =~ ^[0-9]+$ ]] || fail "$name must be a whole number"
done
[ "$CLIENT" -ge 4 ] || fail "CLIENT must be at least 4 (MiB)"

# The published packs and the installed client, with a margin for mirel.7z and the launcher's files.
check_room() {
  local need=$((2 * CLIENT + 512)) free memory
  free=$(($(df -Pk "$WORK_ROOT" | awk 'NR == 2 { print $4 }') / 1024))
  [ "$free" -ge "$need" ] ||
    fail "$WORK_ROOT has $free MiB free; a client of $CLIENT MiB needs about $need MiB (published and installed)." \
      "Free some room or set WORK_ROOT to a folder with more."
  [ "$(stat -f -c %T "$WORK_ROOT")" = tmpfs ] || return 0
  memory=$(($(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo) / 1024))
  [ "$memory" -ge "$need" ] ||
    fail "$WORK_ROOT is a tmpfs and only $memory MiB of memory are available; a client of $CLIENT MiB needs" \
      "about $need MiB. Set WORK_ROOT to a folder on a disk (e.g. /tmp)."
}

build_release() {
  bash "$ROOT/scripts/setup.sh"
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_SANITIZE=OFF >/dev/null
  nice -n 19 cmake --build "$BUILD" --target vorn vorn-tool versionserver Update OstrelData ZeZoruvid \
    VEDizoZadadIRO VuZuvudo gameclient ZoVazo >/dev/null
}

# The milliseconds since the epoch into the variable named (no process started: samples stay cheap).
clock_ms() { local microseconds=${EPOCHREALTIME/./}; printf -v "$1" %d $((microseconds / 1000)); }
mib() { awk -v kib="$1" 'BEGIN { printf "%.1f MiB", kib / 1024 }'; }
seconds_of() { awk -v ms="$1" 'BEGIN { printf "%.1f s", ms / 1000 }'; }
load_average() { cut -d' ' -f1-3 /proc/loadavg; }

# What the installation is doing: packs arriving (their partial files end in ".jx!"), the work after
# them, or the installed version's check once version.dat is there.
installation_phase() {
  local arriving
  [ ! -e "$game/version.dat" ] || { echo "checking the installed version"; return; }
  arriving=$(find "$game" -name '*.jx!' -printf '%f ' 2>/dev/null)
  if [ -n "$arriving" ]; then echo "downloading ${arriving% }"; else echo "verifying, extracting and installing"; fi
}

installation_ended() { [ -e "$game/version.dat" ] && grep -qsx 1001 "$WORK/servers/versionserver.log"; }

# One sample of the launcher's VmRSS into last_kib, low_kib and peak_kib (with its status in
# last_status, and at the peak what was under way), appended to the samples file with the stage and
# the milliseconds since the stage began.
sample_rss() {
  local lines line now
  mapfile -t lines 2>/dev/null <"/proc/$launcher_pid/status" || fail "the launcher has ended"
  clock_ms now
  last_kib=""
  for line in "${lines[@]}"; do
    [[ "$line" =~ ^VmRSS:[[:space:]]+([0-9]+) ]] && last_kib=${BASH_REMATCH[1]} && break
  done
  [ -n "$last_kib" ] || fail "the launcher has ended"
  printf -v last_status '%s\n' "${lines[@]}"
  printf '%s\t%d\t%d\n' "$stage" $((now - stage_ms)) "$last_kib" >>"$SAMPLES"
  [ "$last_kib" -ge "$low_kib" ] || low_kib=$last_kib
  [ "$last_kib" -gt "$peak_kib" ] || return 0
  peak_kib=$last_kib
  peak_ms=$((now - stage_ms))
  peak_status=$last_status
  peak_phase=$(installation_phase)
}

# Begins a stage of samples: its name, its clock and its figures.
begin_stage() {
  stage=$1 last_kib=0 low_kib=$((1 << 40)) peak_kib=0
  clock_ms stage_ms
}

# Samples every 200 ms until the command succeeds, for at most seconds; fails when they have passed.
sample_until() {
  local seconds=$1 begun next now
  shift
  clock_ms begun
  next=$begun
  for _ in $(seq $((seconds * 5))); do
    sample_rss
    "$@" && return 0
    clock_ms now
    [ $((now - begun)) -lt $((seconds * 1000)) ] || return 1
    next=$((next + 200))
    [ "$next" -gt "$now" ] || next=$now
    [ "$next" -eq "$now" ] || sleep "0.$(printf %03d $((next - now)))"
  done
  return 1
}

# The split of a /proc/PID/status text's resident memory, and its threads.
rss_split() {
  awk '/^(RssAnon|RssFile|RssShmem|Threads):/ { printf "%s%s %s", sep, $1, ($1 == "Threads:" ? $2 : sprintf("%.1f MiB", $2 / 1024)); sep = ", " }' <<<"$1"
}

check_installed_packs() {
  local published name
  for published in "$WORK/web/client/2/"*.tpd "$WORK/web/client/3/"*.tpd; do
    name=$(basename "$published")
    cmp -s "$published" "$game/$name" || fail "the installed $name differs from the published one"
  done
}

check_room
build_release
# shellcheck source=scripts/servers.sh
source "$ROOT/scripts/servers.sh"
WORK=$(mktemp -d "$WORK_ROOT/vorn-install-memory.XXXXXX")
cleanup() { stop_started; rm -rf "$WORK"; }
trap cleanup EXIT
SAMPLES=$BUILD/install_memory.tsv
: >"$SAMPLES"

echo "== a client of $CLIENT MiB (four packs of $((CLIENT / 4)) MiB$([ "$RATE" = 0 ] || echo " at $RATE KB/s each")) in $WORK"
serve_fresh_installation "$BUILD" "$WORK" $((CLIENT * 1024 * 1024 / 4)) "$RATE"
start_display "$WORK/display" desktop
load_before=$(load_average)
start_launcher "$install" "$WORK/home"
wait_for 60 main_window_place >/dev/null || fail "the launcher showed no window"

begin_stage idle
sample_until "$IDLE_SECONDS" false || true
idle_kib=$last_kib idle_low_kib=$low_kib idle_high_kib=$peak_kib idle_status=$last_status
[ ! -s "$WORK/servers/versionserver.log" ] || fail "the launcher asked the version server before the install"

click_in_page ButtonResDownStart || fail "the launcher's window is gone"
# The kernel's high-water mark (VmHWM) starts again here, so that it holds the peak between samples too.
echo 5 >"/proc/$launcher_pid/clear_refs"
begin_stage install
sample_until 60 test -d "$game" || fail "no installation began within 60 s of the click on Install"
sample_until "$TIMEOUT" test -e "$game/version.dat" || fail "the client was not installed within $TIMEOUT s"
clock_ms installed_ms
sample_until 120 installation_ended || fail "the launcher did not check the installed version within 120 s"
clock_ms ready_ms
check_installed_packs

high_water_kib=$(awk '/^VmHWM:/ { print $2 }' <<<"$last_status")
worst_kib=$((high_water_kib > peak_kib ? high_water_kib : peak_kib))
difference_kib=$((worst_kib - idle_kib))
verdict=met
[ "$difference_kib" -le $((GOAL_MIB * 1024)) ] || verdict="NOT met"
echo "== vorn's resident memory (VmRSS every 200 ms), a client of $CLIENT MiB"
echo "idle on the client-download page  $(mib "$idle_kib") ($(mib "$idle_low_kib") to $(mib "$idle_high_kib") over $IDLE_SECONDS s)"
echo "peak during the installation      $(mib "$peak_kib"), $(seconds_of "$peak_ms") after the click ($peak_phase);" \
  "high-water mark $(mib "$high_water_kib")"
echo "difference                        +$(mib "$difference_kib") (goal: at most +$GOAL_MIB MiB: $verdict)"
echo "installation took                 $(seconds_of $((installed_ms - stage_ms))) to version.dat," \
  "$(seconds_of $((ready_ms - stage_ms))) to the ready page"
echo "idle: $(rss_split "$idle_status")"
echo "peak: $(rss_split "$peak_status")"
echo "load average                      $load_before before, $(load_average) after"
echo "samples in $SAMPLES; the installed packs are the published ones"
