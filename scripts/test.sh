#!/usr/bin/env bash
# The whole suite, twice: in the sanitizer build (AddressSanitizer and UndefinedBehaviorSanitizer) and
# in the release build without sanitizers, so that a fault the sanitizers happen to hide (or that only
# optimised code shows) fails too. Set-up, configure and build both, then every test of each through
# ctest, with an X server of its own for the tests that need a display. Arguments go to both ctest runs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON >/dev/null
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_SANITIZE=OFF >/dev/null
builds=(build/test build/release)
for build in "${builds[@]}"; do cmake --build "$build"; done

# A private X server for the window tests, on a display number it picks itself; ended with this script.
# shellcheck source=scripts/servers.sh
source scripts/servers.sh
display_state=$(mktemp -d)
trap 'stop_started; rm -rf "$display_state"' EXIT
start_display "$display_state" || { echo "test: Xvfb did not start" >&2; exit 1; }

# A test that fails is run once more: on a loaded machine a desktop or a server can be late beyond
# what a test waits for. A second failure fails the suite; a test that passed only when run again is
# named at the end, and its failed run's output is in the log above, so that it still gets looked at.
jobs=$(nproc)
failed=()
ctest_log=$(mktemp)
for build in "${builds[@]}"; do
  echo "test: the suite in $build"
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --repeat until-pass:2 "$@" | tee "$ctest_log" ||
    failed+=("$build")
  # A parameterised test's line carries "# GetParam() = ..." between its name and its result.
  again=$(grep -E 'Test +#[0-9]+: .*\*\*\*(Failed|Timeout|Exception)' "$ctest_log" | grep -oE 'Test +#[0-9]+: [^ ]+' |
    awk '{print $3}' | sort -u |
    while read -r name; do grep -qE "Test +#[0-9]+: $name .*Passed" "$ctest_log" && echo "$name"; done || true)
  if [ -n "$again" ]; then
    echo "test: in $build, passed only when run again (see their first runs above):" >&2
    echo "$again" | sed 's/^/test:   /' >&2
  fi
done
rm -f "$ctest_log"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "test: failures in ${failed[*]}" >&2
  exit 1
fi

# Fuzz stage of whole-suite runs: every fuzz target of tests/fuzz for 60 s, one per core at a time (built
# with clang in build/fuzz): about three minutes for the targets. bench/fuzz.sh fuzzes longer.
if [ $# -eq 0 ]; then
  bash tests/fuzz/run.sh 60
fi
