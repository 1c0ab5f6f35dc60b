#!/usr/bin/env bash
# The whole suite: set-up, configure, build (AddressSanitizer and UndefinedBehaviorSanitizer on),
# then every test through ctest, with an X server of its own for the tests that need a display.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON >/dev/null
cmake --build "$build"

# A private X server for the window tests; ended with this script.
display=":$((90 + RANDOM % 400))"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
export DISPLAY="$display"

jobs=$(nproc)
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
