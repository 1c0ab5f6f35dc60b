#!/bin/bash
# Benchmark of the resource downloader (NN_nn) against curl and aria2c over loopback HTTPS, and of a
# whole resource-task run (check list to installed) on a client of 256 MiB, side by side with the
# same run built from another revision (BASE_REV, main by default).
#
# nginx serves from tmpfs with TLS from a CA made here by openssl; every tool trusts exactly that CA.
# Outputs go to /dev/shm and are checked (sha256) after each case.
#
# The whole run is timed by the driver itself, which also measures how long a pack's verification was
# under way (wall time while one of the task's verification flags was up) and the process's resident
# memory before the run and at its high-water mark. The BASE_REV side is that revision's tree
# (git archive) with this tree's driver, built in BASE_BUILD; runs alternate between the two.
#
#   bench/resdownload.sh   (environment: RUNS=3, BIG=1024 MiB, PART=128 MiB, CLIENT=256 MiB,
#                           BUILD=build/curl-rel, BASE_REV=main (empty: no side by side),
#                           BASE_BUILD=build/curl-rel-base, ONLY_BIG=1 stops after the first case,
#                           ONLY_RUN=1 runs the whole-run case alone, e.g. CLIENT=2048 ONLY_RUN=1
#                           BASE_REV= for the memory of a 2 GiB installation)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build/curl-rel}
BASE_BUILD=${BASE_BUILD:-$ROOT/build/curl-rel-base}
BASE_REV=${BASE_REV-main}
RUNS=${RUNS:-3}
BIG=${BIG:-1024}
PART=${PART:-128}
CLIENT=${CLIENT:-256}

build_driver() {  # source folder, build folder
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_SANITIZE=OFF -DVORN_TESTS=OFF \
          -DVORN_BENCH=ON >/dev/null
    nice cmake --build "$2" --target bench_CurlFetch >/dev/null
}
build_driver "$ROOT" "$BUILD"
FETCH=$BUILD/bench/bench_CurlFetch

WORK=$(mktemp -d /dev/shm/vorn-res-bench.XXXXXX)
NGINX_PID=
cleanup() {
    [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
WWW=$WORK/www OUT=$WORK/out GAME=$WORK/game
mkdir -p "$WWW/cdn" "$OUT" "$WORK/results"

BASE_FETCH=
if [ -n "$BASE_REV" ]; then
    # The revision's tree beside its build folder, unpacked again only when the revision changed.
    BASE_SRC=$BASE_BUILD-src
    commit=$(git -C "$ROOT" rev-parse "$BASE_REV^{commit}")
    echo "== $BASE_REV ($commit), built in $BASE_BUILD"
    if [ "$(cat "$BASE_SRC/.commit" 2>/dev/null)" != "$commit" ]; then
        rm -rf "$BASE_SRC" && mkdir -p "$BASE_SRC"
        git -C "$ROOT" archive "$commit" | tar -x -C "$BASE_SRC"
        echo "$commit" >"$BASE_SRC/.commit"
    fi
    cmp -s "$ROOT/bench/CurlFetch.cpp" "$BASE_SRC/bench/CurlFetch.cpp" || cp "$ROOT/bench/CurlFetch.cpp" "$BASE_SRC/bench/"
    build_driver "$BASE_SRC" "$BASE_BUILD"
    BASE_FETCH=$BASE_BUILD/bench/bench_CurlFetch
fi

echo "== CA and server certificate"
ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
openssl req -x509 $ec -keyout "$WORK/ca.key" -out "$WORK/ca.pem" -days 2 -subj "/CN=Bench CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req $ec -keyout "$WORK/srv.key" -out "$WORK/srv.csr" -subj "/CN=127.0.0.1" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n' >"$WORK/srv.ext"
openssl x509 -req -in "$WORK/srv.csr" -CA "$WORK/ca.pem" -CAkey "$WORK/ca.key" -CAcreateserial \
    -out "$WORK/srv.pem" -days 2 -extfile "$WORK/srv.ext" 2>/dev/null

if [ -z "${ONLY_RUN:-}" ]; then
    echo "== files: one of $BIG MiB, three of $PART MiB"
    head -c "${BIG}M" /dev/urandom >"$WWW/big.bin"
    for i in 1 2 3; do head -c "${PART}M" /dev/urandom >"$WWW/p$i.bin"; done
    (cd "$WWW" && sha256sum big.bin p1.bin p2.bin p3.bin) >"$WORK/expected.sha"
fi
echo "== a client of $CLIENT MiB"

# The client: mirel.7z (stored) with a quarter, the four packs with the rest.
Q=$((CLIENT / 4))
mkdir -p "$WORK/tree/data2/platformskin"
echo -n 1234 >"$WORK/tree/version.dat"
echo -n skin >"$WORK/tree/data2/platformskin/version.dat"
head -c "${Q}M" /dev/urandom >"$WORK/tree/data2/big.dat"
mkdir -p "$WWW/cdn/1" "$WWW/cdn/2" "$WWW/cdn/3" "$WWW/cdn/1234"
(cd "$WORK/tree" && 7z a -bd -y -mx0 "$WWW/cdn/1/mirel.7z" . >/dev/null)
head -c "${Q}M" /dev/urandom >"$WWW/cdn/2/vx.tpd"
head -c "${Q}M" /dev/urandom >"$WWW/cdn/2/data.tpd"
head -c "$((Q / 2))M" /dev/urandom >"$WWW/cdn/3/vx_1.tpd"
head -c "$((Q / 2))M" /dev/urandom >"$WWW/cdn/3/data_1.tpd"
printf '1234\r\n' >"$WWW/cdn/version.dat"
: >"$WWW/cdn/1234/checkdownloadlist.dat"
for f in 1/mirel.7z 2/vx.tpd 2/data.tpd 3/vx_1.tpd 3/data_1.tpd; do
    printf '%s[b][%s][%s][%s]\r\n' "${f#*/}" "$(stat -c %s "$WWW/cdn/$f")" "$("$FETCH" checksum "$WWW/cdn/$f")" \
        "${f%%/*}" >>"$WWW/cdn/1234/checkdownloadlist.dat"
done

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
{
    [ "$(id -u)" = 0 ] && echo "user root;"
    echo "daemon off; worker_processes 4; pid $WORK/nginx.pid; error_log $WORK/error.log warn;"
    echo "events { worker_connections 1024; }"
    echo "http { default_type application/octet-stream; sendfile on; access_log off;"
    echo "  client_body_temp_path $WORK/t1; proxy_temp_path $WORK/t2; fastcgi_temp_path $WORK/t3;"
    echo "  uwsgi_temp_path $WORK/t4; scgi_temp_path $WORK/t5;"
    echo "  server { listen 127.0.0.1:$PORT ssl; root $WWW;"
    echo "    ssl_certificate $WORK/srv.pem; ssl_certificate_key $WORK/srv.key; } }"
} >"$WORK/nginx.conf"
/usr/sbin/nginx -p "$WORK/" -c "$WORK/nginx.conf" -e "$WORK/error.log" &
NGINX_PID=$!
for _ in $(seq 50); do curl -s --cacert "$WORK/ca.pem" -o /dev/null "https://127.0.0.1:$PORT/cdn/version.dat" && break; sleep 0.1; done
BASE="https://127.0.0.1:$PORT"

check() { (cd "$OUT" && sha256sum --quiet -c <(grep -E " ($(echo "$@" | tr ' ' '|'))\$" "$WORK/expected.sha"))
          rm -rf "$OUT"/*; }

bench() {  # name, files, then the commands per tool
    local name=$1 files=$2; shift 2
    hyperfine --runs "$RUNS" --prepare "rm -rf $OUT/*" --export-json "$WORK/results/$name.json" "$@" >/dev/null
    python3 - "$WORK/results/$name.json" "$name" "$files" "$WWW" <<'PY'
import json, os, sys
data = json.load(open(sys.argv[1])); name = sys.argv[2]
size = sum(os.path.getsize(os.path.join(sys.argv[4], f)) for f in sys.argv[3].split())
gib = size / 2**30
for r in data["results"]:
    med = r["median"]; cpu = r["user"] + r["system"]
    print(f"{name:12s} {r['command'].split()[0].split('/')[-1]:16s} median {med:6.2f} s  {size/med/2**20:8.1f} MiB/s  CPU {cpu/gib:5.2f} s/GiB")
PY
}

if [ -z "${ONLY_RUN:-}" ]; then
echo "== one file of $BIG MiB"
bench big "big.bin" \
    -n NN_nn "$FETCH fetch $WORK/ca.pem $OUT $BASE/big.bin" \
    -n curl "curl -s --cacert $WORK/ca.pem -o $OUT/big.bin $BASE/big.bin" \
    -n aria2c "aria2c -q -x1 -s1 --file-allocation=none --ca-certificate=$WORK/ca.pem -d $OUT $BASE/big.bin"
"$FETCH" fetch "$WORK/ca.pem" "$OUT" "$BASE/big.bin" && check big.bin

if [ -n "${ONLY_BIG:-}" ]; then exit 0; fi
echo "== three files of $PART MiB"
bench parts "p1.bin p2.bin p3.bin" \
    -n NN_nn "$FETCH fetch $WORK/ca.pem $OUT $BASE/p1.bin $BASE/p2.bin $BASE/p3.bin" \
    -n curl "curl -s --parallel --parallel-max 3 --cacert $WORK/ca.pem --output-dir $OUT -O $BASE/p1.bin -O $BASE/p2.bin -O $BASE/p3.bin" \
    -n aria2c "aria2c -q -x1 -s1 -j3 --file-allocation=none --ca-certificate=$WORK/ca.pem -d $OUT $BASE/p1.bin $BASE/p2.bin $BASE/p3.bin"
"$FETCH" fetch "$WORK/ca.pem" "$OUT" "$BASE/p1.bin" "$BASE/p2.bin" "$BASE/p3.bin" && check p1.bin p2.bin p3.bin

fi

echo "== whole run, check list to installed, client of $CLIENT MiB (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
run_once() {  # name, driver: one run into a fresh game folder, its figures appended to results/<name>
    rm -rf "$GAME" && mkdir -p "$GAME"
    "$2" run "$WORK/ca.pem" "$GAME" "$BASE/cdn/" >>"$WORK/results/$1"
    cmp "$GAME/data2/big.dat" "$WORK/tree/data2/big.dat" && cmp "$GAME/vx.tpd" "$WWW/cdn/2/vx.tpd"
}
for _ in $(seq "$RUNS"); do
    run_once this "$FETCH"
    [ -z "$BASE_FETCH" ] || run_once base "$BASE_FETCH"
done
rm -rf "$GAME"
# The run's floor: the same bytes in the run's order with the same downloader, nothing verified or
# unpacked: mirel.7z alone, then the two pack groups side by side, each fetching its packs together.
cat >"$WORK/floor.sh" <<EOF
fetch() { "$FETCH" fetch "$WORK/ca.pem" "$OUT" "\${@/#/$BASE/cdn/}"; }
fetch 1/mirel.7z && { fetch 2/vx.tpd 2/data.tpd & fetch 3/vx_1.tpd 3/data_1.tpd & wait; }
EOF
hyperfine --runs "$RUNS" --prepare "rm -rf $OUT/*" --export-json "$WORK/results/floor.json" "bash $WORK/floor.sh" >/dev/null
rm -rf "${OUT:?}"/*
python3 -c 'import json, sys; r = json.load(open(sys.argv[1]))["results"][0]
print("transfers alone (the floor of the run) median %6.2f s" % r["median"])' "$WORK/results/floor.json"
echo "installed client checked after every run (load average now: $(cut -d' ' -f1-3 /proc/loadavg))"
python3 - "$WORK/results" "$BASE_REV" <<'PY'
import os, statistics, sys
folder, base_rev = sys.argv[1], sys.argv[2]
medians = {}
for name, label in (("base", base_rev), ("this", "this tree")):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        continue
    rows = [list(map(int, line.split())) for line in open(path)]
    run, verify, idle, peak, cpu = (statistics.median(column) for column in zip(*rows))
    medians[name] = run
    print(f"run {label:10s} median {run / 1000:6.2f} s (CPU {cpu / 1000:5.2f} s); verification {verify / 1000:5.2f} s = "
          f"{verify / run * 100:4.1f} % of the run; resident {idle / 1024:5.1f} MiB before, {peak / 1024:5.1f} MiB at most "
          f"(+{(peak - idle) / 1024:.1f})  [runs: {', '.join(f'{r[0] / 1000:.2f}' for r in rows)}]")
if len(medians) == 2:
    print(f"this tree's run is {medians['base'] / medians['this']:.2f} times as fast as {base_rev}'s")
PY
