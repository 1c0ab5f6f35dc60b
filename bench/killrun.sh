#!/bin/bash
# Kill anywhere, at length: the end-to-end kill test (tests/e2e/KillAnywhereTest.cpp) with many
# points. The real launcher runs the patch road under its own Xvfb and is ended with SIGKILL (three
# points in four) or SIGTERM at points drawn from the seed; every road of ROAD_POINTS points ends
# with the game folder compared byte for byte with the client patched by 7z.
# FRESH=1 runs the fresh road instead: each road installs the whole client over HTTPS from the
# launcher's folder alone (PACKS packs of PACK_KB KiB at PACK_RATE_KB KB/s each; by default over
# 200 MiB in all) before the patch road, with points over the packs, mirel.7z and the patches.
#
#   bench/killrun.sh [POINTS [SEED]]   (default 200 points, a drawn seed; environment: ROAD_POINTS=10,
#                                       PATCH_KB=3072, RATE_KB=1024, BUILD=build/killrun, FRESH=0,
#                                       PACKS=4, PACK_KB=52224, PACK_RATE_KB=16384)
# BUILD is a release build without sanitizers; point it at build/test for the sanitizer build.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
points=${1:-200}
seed=${2:-$((RANDOM * 32768 + RANDOM))}
build=${BUILD:-$root/build/killrun}
[[ "$points" =~ ^[0-9]+$ && "$seed" =~ ^[0-9]+$ ]] || { echo "usage: $0 [POINTS [SEED]]" >&2; exit 2; }

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_SANITIZE=OFF >/dev/null
fi
nice cmake --build "$build" --target test_e2e_KillAnywhereTest >/dev/null

# A bare Xvfb of its own: the test starts the window manager, compositor and tray on it.
# shellcheck source=scripts/servers.sh
source "$root/scripts/servers.sh"
display_state=$(mktemp -d)
trap 'stop_started; rm -rf "$display_state"' EXIT
start_display "$display_state" || exit 1

# The sanitizer build's settings, as ctest gives them (a release build ignores them).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}
terms=$((points / 4))
road="the patch road" filter="*EveryKillResumes*"
[ "${FRESH:-0}" = 1 ] && road="a fresh installation and the patch road" filter="*EveryKillOnAFresh*"
echo "kill anywhere over $road: $((points - terms)) SIGKILL and $terms SIGTERM points, seed $seed, $build"
start=$(date +%s)
status=0
VORN_KILL_SEED=$seed VORN_KILL_POINTS=$((points - terms)) VORN_TERM_POINTS=$terms \
VORN_FRESH_POINTS=$((points - terms)) VORN_FRESH_TERM_POINTS=$terms \
VORN_FRESH_PACKS=${PACKS:-4} VORN_FRESH_PACK_KB=${PACK_KB:-52224} VORN_FRESH_PACK_RATE_KB=${PACK_RATE_KB:-16384} \
VORN_KILL_ROAD_POINTS=${ROAD_POINTS:-10} VORN_KILL_PATCH_KB=${PATCH_KB:-3072} VORN_KILL_RATE_KB=${RATE_KB:-1024} \
  "$build/tests/e2e/test_e2e_KillAnywhereTest" --gtest_filter="$filter" || status=$?
echo "kill anywhere: $points points in $(($(date +%s) - start)) s, seed $seed, $([ $status = 0 ] && echo passed || echo FAILED)"
exit $status
