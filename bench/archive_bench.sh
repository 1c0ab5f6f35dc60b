#!/bin/sh
# The archive glue against `7z x` and `bsdtar -xf` on the same archives: a 7z of many small files,
# a 7z of one large file (7z's multi-threaded compressor splits its LZMA2 data into spans that the
# glue decodes on several threads) and a zip. Medians by hyperfine; the glue's output is first
# compared byte for byte with 7z's. The load average is printed, since other work skews the figures.
#   bench/archive_bench.sh [build dir]   (a Release build with -DVORN_BENCH=ON; default build/bench)
#   BASE=<a bench_SevenZipExtractBench built from another revision> runs it beside this build's.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
glue=$build/bench/bench_SevenZipExtractBench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 4,000 small text files of 1-12 KiB, and one 256 MiB file, half text and half random bytes.
python3 - "$work" <<'PY'
import os, random, sys
work = sys.argv[1]
rnd = random.Random(7)
words = [bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 9))) for _ in range(4000)]
for i in range(4000):
    d = os.path.join(work, "small", "d%02d" % (i % 40))
    os.makedirs(d, exist_ok=True)
    size = rnd.randint(1024, 12288)
    text = b" ".join(rnd.choice(words) for _ in range(size // 5))[:size]
    open(os.path.join(d, "f%04d.txt" % i), "wb").write(text)
os.makedirs(os.path.join(work, "large"))
pool = b" ".join(rnd.choice(words) for _ in range(800000))
with open(os.path.join(work, "large", "big.bin"), "wb") as f:
    for i in range(256 * 1024 * 1024 // 65536):  # half text from the pool, half random bytes
        at = rnd.randrange(len(pool) - 32768)
        f.write(pool[at:at + 32768] + os.urandom(32768))
PY
(cd "$work" && 7z a -bd small.7z small >/dev/null && 7z a -bd large.7z large >/dev/null && zip -qr small.zip small)

for archive in small.7z large.7z small.zip; do
  out=$work/out
  rm -rf "$out" "$work/reference" && mkdir -p "$out"
  "$glue" "$work/$archive" "$out" && 7z x -y -bd -o"$work/reference" "$work/$archive" >/dev/null
  diff -r "$out" "$work/reference" >/dev/null || { echo "$archive: the glue's files differ from 7z's" >&2; exit 1; }
  set -- -n SevenZipExtract "$glue $work/$archive $out"
  [ -n "${BASE:-}" ] && set -- "$@" -n "SevenZipExtract, base" "$BASE $work/$archive $out"
  echo "load average before $archive: $(cut -d' ' -f1-3 /proc/loadavg)"
  hyperfine --warmup 1 --runs 7 --export-json "$work/$archive.json" \
    --prepare "rm -rf $out; mkdir -p $out" "$@" \
    -n "7z x" "7z x -y -bd -o$out $work/$archive" \
    -n "7z x -mmt=1" "7z x -mmt=1 -y -bd -o$out $work/$archive" \
    -n "bsdtar -xf" "bsdtar -xf $work/$archive -C $out" >/dev/null
  python3 - "$work/$archive.json" "$archive" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["results"]
print(sys.argv[2] + ": " + ", ".join("%s %.3f s" % (r["command"], r["median"]) for r in runs))
PY
done
