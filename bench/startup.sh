#!/usr/bin/env bash
# Start-up of the launcher: from exec to the first painted main window, against the floor of any GTK
# launcher (bench_StartupFloor: a GTK 3 program that shows one window of the same size), timed by
# hyperfine in one run through bench_FirstPaint (ends each run at the first damage report of the
# program's main window). Goal: the launcher's median at most 2 times the floor's on a quiet machine.
# Then the launcher's resident memory when idle on the ready page.
#
#   bash bench/startup.sh   (environment: RUNS=20, BUILD=build/bench-release)
#
# Runs on a private Xvfb without a window manager; the installation is laid out by scripts/layout.sh
# with a version server that answers READY, so the launcher goes straight to its ready page.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build/bench-release}
RUNS=${RUNS:-20}

bash "$ROOT/scripts/setup.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_SANITIZE=OFF -DVORN_TESTS=OFF \
      -DVORN_BENCH=ON >/dev/null
cmake --build "$BUILD" --target vorn vorn-tool versionserver Update OstrelData ZeZoruvid VEDizoZadadIRO VuZuvudo \
      gameclient ZoVazo bench_StartupFloor bench_FirstPaint >/dev/null

# shellcheck source=scripts/servers.sh
source "$ROOT/scripts/servers.sh"
WORK=$(mktemp -d /tmp/vorn-startup-bench.XXXXXX)
cleanup() { stop_started; rm -rf "$WORK"; }
trap cleanup EXIT

web_port=$(free_port)
version_port=$(free_port)
bash "$ROOT/scripts/layout.sh" --build "$BUILD" --install "$WORK/install" --home "$WORK/home" --web "$WORK/web" \
  --table "$WORK/versions.table" --web-port "$web_port" --version-port "$version_port" --patches 0
start_nginx "$WORK/web" "$web_port" "$WORK/nginx"
start_version_server "$BUILD/peers/versionserver/versionserver" "$WORK/versions.table" "$version_port" \
  "$WORK/versionserver.log"
start_display "$WORK/display"
export_launcher_env "$WORK/home"

# Other work on the machine stretches both programs' times, and not always alike: the figures go with
# the load they were taken under.
echo "== exec to first painted main window ($RUNS runs each, display $DISPLAY; load average $(cut -d' ' -f1-3 /proc/loadavg))"
hyperfine -N --warmup 3 --runs "$RUNS" --export-json "$WORK/startup.json" \
  -n "GTK floor" "$BUILD/bench/bench_FirstPaint $BUILD/bench/bench_StartupFloor" \
  -n "vorn" "$BUILD/bench/bench_FirstPaint $WORK/install/vorn"
python3 - "$WORK/startup.json" <<'EOF'
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
floor, vorn = results["GTK floor"], results["vorn"]
ratio = vorn / floor
print(f"median: GTK floor {floor * 1000:.1f} ms, vorn {vorn * 1000:.1f} ms, ratio {ratio:.2f} "
      f"(goal at most 2.00: {'met' if ratio <= 2.0 else 'missed'})")
EOF
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== resident memory idle on the ready page"
"$WORK/install/vorn" &
pid=$!
started_pids+=("$pid")
wait_for 30 grep -sqx 1001 "$WORK/versionserver.log" || echo "the launcher did not ask the version server"
sleep 5
echo "vorn: $(grep -E '^VmRSS' "/proc/$pid/status" | tr -s ' \t' ' '), $(grep -E '^Pss:' "/proc/$pid/smaps_rollup" | tr -s ' ' ' ')"
# The news view's web engine runs in processes of its own.
for child in $(pgrep -P "$pid"); do
  echo "  $(cat "/proc/$child/comm"): $(grep -E '^VmRSS' "/proc/$child/status" | tr -s ' \t' ' ')"
done
