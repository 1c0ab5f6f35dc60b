#!/usr/bin/env bash
# The whole suite: set-up, configure, build (AddressSanitizer and UndefinedBehaviorSanitizer on),
# then every test through ctest, with an X server of its own for the tests that need a display.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON >/dev/null
cmake --build "$build"

# A private X server for the window tests, on a display number it picks itself; ended with this script.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -f "$display_file"' EXIT
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
[ -s "$display_file" ] || { echo "test: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$display_file")"

jobs=$(nproc)
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"

# Fuzz stage of whole-suite runs: every fuzz target of tests/fuzz at once for 90 s (built with clang in
# build/fuzz). bench/fuzz.sh fuzzes longer.
if [ $# -eq 0 ]; then
  bash tests/fuzz/run.sh 90 64
fi
