#!/usr/bin/env bash
# Fuzzes longer than CI does: every fuzz target of tests/fuzz (or the ones named) for SECONDS each,
# JOBS at a time, each continuing the corpus it grew before (build/fuzz/corpus). Prints the runs per
# target; a finding is left in build/fuzz/findings with its log in build/fuzz/logs.
#
#   bash bench/fuzz.sh [SECONDS (600)] [JOBS (4)] [NAME...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
exec bash tests/fuzz/run.sh "${1:-600}" "${2:-4}" "${@:3}"
