#!/bin/sh
# HashFile against reading the same 1 GiB file (cat to /dev/null), and MD5 against md5sum.
# Usage: bench/hashfile.sh [build folder]   (a Release build without sanitizers, VORN_BENCH=ON)
# The file lies in the page cache while measured (warm-up runs), so "reading" is the cache's speed.
set -eu
BUILD=${1:-build/common-rel}
BENCH="$BUILD/bench/bench_HashFileBench"
FILE=${TMPDIR:-/tmp}/vorn-bench-1g.bin
[ -x "$BENCH" ] || { echo "build $BENCH first: cmake -B $BUILD -DCMAKE_BUILD_TYPE=Release -DVORN_BENCH=ON && cmake --build $BUILD --target bench_HashFileBench" >&2; exit 1; }
# Random bytes without zero bytes, so the same file also serves as one long text.
[ -f "$FILE" ] || head -c 1G /dev/urandom | tr '\000' '\001' > "$FILE"

hyperfine -N -w 2 -r 10 --export-json "$BUILD/hashfile.json" \
  "cat $FILE" "$BENCH hashfile $FILE" --output=null
hyperfine -w 1 -r 5 --export-json "$BUILD/md5.json" \
  "md5sum $FILE" "$BENCH md5 $FILE"
"$BENCH" --benchmark_min_time=1

python3 - "$BUILD/hashfile.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
cat, hashfile = r[0]["mean"], r[1]["mean"]
print(f"reading: {1024/cat:.0f} MiB/s, HashFile: {1024/hashfile:.0f} MiB/s, HashFile/reading = {cat/hashfile:.0%}")
PY
