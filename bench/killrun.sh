#!/bin/bash
# Kill anywhere, at length: the end-to-end kill test (tests/e2e/KillAnywhereTest.cpp) with many
# points. The real launcher runs the patch road under its own Xvfb and is ended with SIGKILL (three
# points in four) or SIGTERM at points drawn from the seed; every road of ROAD_POINTS points ends
# with the game folder compared byte for byte with the client patched by 7z.
#
#   bench/killrun.sh [POINTS [SEED]]   (default 200 points, a drawn seed; environment: ROAD_POINTS=10,
#                                       PATCH_KB=3072, RATE_KB=1024, BUILD=build/killrun)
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

terms=$((points / 4))
echo "kill anywhere: $((points - terms)) SIGKILL and $terms SIGTERM points, seed $seed, $build"
start=$(date +%s)
status=0
VORN_KILL_SEED=$seed VORN_KILL_POINTS=$((points - terms)) VORN_TERM_POINTS=$terms \
VORN_KILL_ROAD_POINTS=${ROAD_POINTS:-10} VORN_KILL_PATCH_KB=${PATCH_KB:-3072} VORN_KILL_RATE_KB=${RATE_KB:-1024} \
  "$build/tests/e2e/test_e2e_KillAnywhereTest" --gtest_filter="*EveryKill*" || status=$?
echo "kill anywhere: $points points in $(($(date +%s) - start)) s, seed $seed, $([ $status = 0 ] && echo passed || echo FAILED)"
exit $status
