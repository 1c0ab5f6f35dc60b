#!/bin/bash
# Benchmark of the raw downloader (NN_Down_nn, NN_Down_n1) against aria2c and curl.
#
# nginx on loopback serves from tmpfs (sendfile on, access log off); every output goes to /dev/shm.
# Each case runs in two regimes: unthrottled (the engine's own overhead) and with nginx's limit_rate
# per connection (as real download servers behave). Before every timed run the previous run's output
# is checked against the source's sha256 and removed with its side files, so the checks are not timed.
#
#   bench/download.sh    (environment: RUNS=3, RATE=50m per connection, BIG=1024 MiB, BUILD=build/download-rel,
#                         ONLY=<text> runs only the cases whose name holds it,
#                         BASE=<a bench_NnFetch built from another revision> runs it beside this build's
#                           in the raw downloader's cases, to measure what a change costs,
#                         OUT_DIR=<folder> writes the outputs there instead of /dev/shm (a folder on a
#                           disk shows what flushing the data to the disk costs),
#                         KEEP_WORK=1 keeps the work folder, HYPERFINE_OPTS=--show-output to debug)
#
# Prints, per case and tool, the median wall time, the throughput and the client's CPU seconds per GiB.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build/download-rel}
RUNS=${RUNS:-3}
RATE=${RATE:-50m}
BIG=${BIG:-1024}  # MiB

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_SANITIZE=OFF -DVORN_TESTS=OFF \
      -DVORN_BENCH=ON >/dev/null
cmake --build "$BUILD" --target bench_NnFetch >/dev/null
FETCH=$BUILD/bench/bench_NnFetch

WORK=$(mktemp -d /dev/shm/vorn-dl-bench.XXXXXX)
OUT=$WORK/out
[ -n "${OUT_DIR:-}" ] && OUT=$(mktemp -d "$OUT_DIR/vorn-dl-out.XXXXXX")
NGINX_PID=
cleanup() {
    [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null || true
    rm -rf "$WORK" "$OUT"
}
trap cleanup EXIT
[ -n "${KEEP_WORK:-}" ] && trap - EXIT
WWW=$WORK/www
mkdir -p "$WWW" "$OUT" "$WORK/results"

echo "== making the files ($BIG MiB and 40 x 1 MiB) in $WWW"
head -c "${BIG}M" /dev/urandom >"$WWW/big.bin"
FILES=()
for i in $(seq -w 1 40); do
    head -c 1M /dev/urandom >"$WWW/f$i.bin"
    FILES+=("f$i.bin")
done
(cd "$WWW" && sha256sum big.bin "${FILES[@]}") >"$WORK/expected.sha"

# Checks the previous run's output (when there is one) and empties the output folder.
cat >"$WORK/reset.sh" <<RESET
#!/bin/bash
set -e
cd "$OUT"
if [ -n "\$(ls -A)" ]; then
    for name in "\$@"; do
        grep " \$name\\\$" "$WORK/expected.sha" | sha256sum --quiet -c - || { echo "bad output: \$name" >&2; exit 1; }
    done
fi
rm -rf "$OUT"/* "$OUT"/.[!.]* 2>/dev/null || true
RESET
chmod +x "$WORK/reset.sh"

PORTS=($(python3 -c 'import socket
s=[socket.socket() for _ in range(3)]
[x.bind(("127.0.0.1",0)) for x in s]
print(" ".join(str(x.getsockname()[1]) for x in s))'))
{
    # Workers read the private temporary folder: as root they must stay root.
    [ "$(id -u)" = 0 ] && echo "user root;"
    echo "daemon off; worker_processes 4; pid $WORK/nginx.pid; error_log $WORK/error.log warn;"
    echo "events { worker_connections 1024; }"
    echo "http { default_type application/octet-stream; sendfile on; access_log off;"
    echo "  client_body_temp_path $WORK/t1; proxy_temp_path $WORK/t2; fastcgi_temp_path $WORK/t3;"
    echo "  uwsgi_temp_path $WORK/t4; scgi_temp_path $WORK/t5;"
    for port in "${PORTS[@]}"; do
        echo "  server { listen 127.0.0.1:$port; root $WWW;"
        echo "    location /limited/ { alias $WWW/; limit_rate $RATE; } }"
    done
    echo "}"
} >"$WORK/nginx.conf"
/usr/sbin/nginx -p "$WORK/" -c "$WORK/nginx.conf" -e "$WORK/error.log" &
NGINX_PID=$!
for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/${PORTS[2]}") 2>/dev/null && break
    sleep 0.05
done

# base <name> <arguments>: the same run with the BASE build, when one is given.
base() { [ -n "${BASE:-}" ] && echo "$1, base" && echo "$BASE $2" || true; }

ARIA="aria2c -q --file-allocation=none --allow-overwrite=true --auto-file-renaming=false --summary-interval=0 -d $OUT"

# run <case> <bytes> <outputs> <name> <command> [<name> <command>]...
run() {
    local case=$1 bytes=$2 outputs=$3
    shift 3
    [[ "$case" == *"${ONLY:-}"* ]] || return 0
    local args=()
    while [ $# -gt 0 ]; do
        args+=(-n "$1" "$2")
        shift 2
    done
    echo "== $case"
    hyperfine ${HYPERFINE_OPTS:---style basic} --runs "$RUNS" --prepare "$WORK/reset.sh $outputs" \
        --export-json "$WORK/results/$case.json" "${args[@]}" >/dev/null
    "$WORK/reset.sh" $outputs  # the last run's output
    python3 - "$WORK/results/$case.json" "$bytes" <<'PY'
import json, sys, statistics
data = json.load(open(sys.argv[1])); size = int(sys.argv[2])
for r in data["results"]:
    median = statistics.median(r["times"])
    cpu = r["user"] + r["system"]
    print(f"  {r['command']:<34} median {median:7.2f} s  {size / median / 2**20:8.1f} MiB/s  "
          f"CPU {cpu / (size / 2**30):6.2f} s/GiB")
PY
}

GIB=$((BIG << 20))
FILES_BYTES=$((40 << 20))
for regime in unthrottled limited; do
    prefix=""
    [ "$regime" = limited ] && prefix="/limited"
    u() { echo "http://127.0.0.1:${PORTS[$1]}$prefix/$2"; }
    LIST=()
    for f in "${FILES[@]}"; do LIST+=("$(u 0 "$f")"); done

    mapfile -t BASE_1GIB < <(base "NN_Down_nn (2 ranges)" "$OUT $(u 0 big.bin)"
                             base "NN_Down_nn, 64 KiB receives" "--chunk=65536 $OUT $(u 0 big.bin)")
    mapfile -t BASE_MIRRORS < <(base "NN_Down_n1 (3 mirrors)" "--mirrors $OUT $(u 0 big.bin) $(u 1 big.bin) $(u 2 big.bin)")
    run "$regime-1GiB" $GIB big.bin \
        "NN_Down_nn (2 ranges)" "$FETCH $OUT $(u 0 big.bin)" \
        "NN_Down_nn, 64 KiB receives" "$FETCH --chunk=65536 $OUT $(u 0 big.bin)" \
        "${BASE_1GIB[@]}" \
        "aria2c -x2 -s2 -k1M" "$ARIA -x2 -s2 -k1M $(u 0 big.bin)" \
        "curl" "curl -s -o $OUT/big.bin $(u 0 big.bin)"
    run "$regime-40x1MiB" $FILES_BYTES "${FILES[*]}" \
        "NN_Down_nn" "$FETCH $OUT ${LIST[*]}" \
        "NN_Down_nn, delays shrunk" "$FETCH --short-delays $OUT ${LIST[*]}" \
        "aria2c -j2 (2 connections)" "$ARIA -j2 -x1 -s1 -Z ${LIST[*]}"
    run "$regime-3mirrors" $GIB big.bin \
        "NN_Down_n1 (3 mirrors)" "$FETCH --mirrors $OUT $(u 0 big.bin) $(u 1 big.bin) $(u 2 big.bin)" \
        "${BASE_MIRRORS[@]}" \
        "aria2c -x3 -s3 -k1M (3 URLs)" "$ARIA -x3 -s3 -k1M $(u 0 big.bin) $(u 1 big.bin) $(u 2 big.bin)"
done
echo "(RATE=$RATE per connection in the limited regime; $RUNS runs each; CPU is the client's user+system time)"
