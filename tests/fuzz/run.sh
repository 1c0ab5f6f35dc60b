#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz as libFuzzer programs (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz, then fuzzes each target for SECONDS, JOBS at a time.
#
#   bash tests/fuzz/run.sh SECONDS [JOBS] [NAME...]     (default: every target, jobs = cores)
#
# Each target starts from its seeds (tests/fuzz/corpus/<Name>, read only) and the corpus it grew in
# earlier runs (build/fuzz/corpus/<Name>). A finding is left in build/fuzz/findings/ with the
# target's log; keep it as tests/fuzz/crashes/<Name>/<file> once the fault is mended.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:?usage: run.sh SECONDS [JOBS] [NAME...]}
jobs=${2:-$(nproc)}
shift $(( $# < 2 ? $# : 2 ))

# Absolute: targets change the current folder while they run, and libFuzzer writes a finding then.
build=$PWD/build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DVORN_FUZZ=ON -DVORN_SANITIZE=ON -DVORN_TESTS=OFF >/dev/null
cmake --build "$build" --target vorn_fuzz_targets

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for exe in "$build"/tests/fuzz/fuzz_*; do names+=("${exe##*/fuzz_}"); done
fi

# As in the test suite: a C library's malloc of an impossible size returns null (C++ allocations report).
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/findings" "$build/logs"

fuzz_one() {
  local name=$1
  mkdir -p "$build/corpus/$name"
  local status=0
  "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
    -print_final_stats=1 -close_fd_mask=1 -artifact_prefix="$build/findings/$name-" \
    "$build/corpus/$name" "tests/fuzz/corpus/$name" >"$build/logs/$name.log" 2>&1 || status=$?
  echo "$status" >"$build/logs/$name.status"
}

for name in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  rm -f "$build/logs/$name.status"
  fuzz_one "$name" &
done
wait

passed=0 failed=0
for name in "${names[@]}"; do
  if [ "$(cat "$build/logs/$name.status" 2>/dev/null)" = 0 ]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$name.log")
    echo "fuzz: $name: ${runs:-?} runs in ${seconds}s, no finding"
    passed=$((passed + 1))
  else
    echo "fuzz: $name: FINDING (log: $build/logs/$name.log)"
    grep -m1 -A12 -E 'ERROR:|runtime error|invariant broken|deadly signal|timeout' "$build/logs/$name.log" || true
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
