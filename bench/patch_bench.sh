#!/bin/sh
# A patch unpacked over the files it replaces, as the game update does: each archive is unpacked into
# a folder that holds a whole earlier copy of its files (same names, other bytes), restored before
# every run. Four shapes, each a zip:
#   small: 4,000 files of 1-12 KiB in 40 folders;
#   deep:  2,292 files in 764 folders, 11 names deep;
#   flat:  20,000 files in one folder;
#   wide:  100,000 files in 10,000 folders.
# The glue (bench_SevenZipExtractBench), `7z x` and `bsdtar -xf` run alternately, run by run, so that
# a change of load skews them alike; medians of RUNS rounds (default 9) of the wall time and of the CPU
# time (user and system), which a busy machine skews less. BASE=<a
# bench_SevenZipExtractBench built from another revision> runs beside them, with its ratio printed.
#   bench/patch_bench.sh [build dir]   (a Release build with -DVORN_BENCH=ON; default build/bench)
#   WORK_ROOT=<folder> (default /dev/shm), SHAPES="small deep flat wide" (any of them), RUNS=<n>.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
glue=$build/bench/bench_SevenZipExtractBench
[ -x "$glue" ] || { echo "no $glue: build with -DVORN_BENCH=ON" >&2; exit 1; }
work=$(mktemp -d "${WORK_ROOT:-/dev/shm}/vorn-patch-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$glue" "${BASE:-}" "${RUNS:-9}" ${SHAPES:-small deep flat wide} <<'PY'
import os, random, resource, shutil, statistics, subprocess, sys, time

work, glue, base, runs, shapes = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5:]
rnd = random.Random(7)

def paths(shape):
    if shape == "small":
        return ["d%02d/f%04d.txt" % (i % 40, i) for i in range(4000)]
    if shape == "deep":  # trees that fork four times, then run on to 11 names deep, until 764 folders
        out, folders = [], []
        def grow(prefix, depth):
            folders.append(prefix)
            if depth < 11 and len(folders) < 764:
                for b in range(2 if depth < 4 else 1):
                    grow("%s/n%d" % (prefix, b), depth + 1)
        top = 0
        while len(folders) < 764:
            grow("t%03d" % top, 1)
            top += 1
        folders = folders[:764]
        for i in range(2292):
            out.append("%s/f%04d.bin" % (folders[i % 764], i))
        return out
    if shape == "flat":
        return ["flat/f%05d.txt" % i for i in range(20000)]
    if shape == "wide":
        return ["w%02d/d%04d/f%06d.txt" % (i % 100, i % 10000, i) for i in range(100000)]
    raise SystemExit("unknown shape " + shape)

def fill(folder, names, salt):
    for n, name in enumerate(names):
        p = os.path.join(folder, name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        size = rnd.randint(1024, 12288) if len(names) <= 20000 else rnd.randint(256, 2048)
        with open(p, "wb") as f:
            f.write((b"%s %d " % (salt, n)) * (size // 12))

for shape in shapes:
    names = paths(shape)
    src, earlier = os.path.join(work, shape, "new"), os.path.join(work, shape, "old")
    fill(src, names, b"new")
    fill(earlier, names, b"old")
    archive = os.path.join(work, shape + ".zip")
    subprocess.run(["zip", "-qr", archive, "."], cwd=src, check=True)
    out = os.path.join(work, shape, "out")
    commands = [("this tree", [glue, archive, out])]
    if base:
        commands.append(("base", [base, archive, out]))
    commands += [("7z x", ["7z", "x", "-y", "-bd", "-o" + out, archive]),
                 ("bsdtar -xf", ["bsdtar", "-xf", archive, "-C", out])]
    # Checked first: the glue's output over the earlier copy is the new copy.
    shutil.rmtree(out, ignore_errors=True)
    shutil.copytree(earlier, out, symlinks=True)
    subprocess.run(commands[0][1], check=True, stdout=subprocess.DEVNULL)
    if subprocess.run(["diff", "-r", "-q", out, src], stdout=subprocess.DEVNULL).returncode != 0:
        raise SystemExit(shape + ": the glue's files over the earlier copy differ from the archive's")
    times = {label: [] for label, _ in commands}
    cpu = {label: [] for label, _ in commands}
    with open("/proc/loadavg") as f:
        load_before = f.read().split()[:3]
    for round_ in range(runs + 1):  # the first round warms up
        for label, cmd in commands:
            shutil.rmtree(out, ignore_errors=True)
            subprocess.run(["cp", "-a", earlier, out], check=True)
            used = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wall = time.perf_counter() - start
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            if round_:
                times[label].append(wall)
                cpu[label].append(after.ru_utime + after.ru_stime - used.ru_utime - used.ru_stime)
    with open("/proc/loadavg") as f:
        load_after = f.read().split()[:3]
    medians = {label: statistics.median(t) for label, t in times.items()}
    cpus = {label: statistics.median(t) for label, t in cpu.items()}
    line = ", ".join("%s %.3f s (CPU %.3f s)" % (label, medians[label], cpus[label]) for label in medians)
    if base:
        line += "; this tree / base: wall %.2fx, CPU %.2fx" % (medians["this tree"] / medians["base"],
                                                              cpus["this tree"] / cpus["base"])
    print("%s over existing files (%d files): %s  [load %s -> %s]" %
          (shape, len(names), line, " ".join(load_before), " ".join(load_after)))
    shutil.rmtree(os.path.join(work, shape))
    os.remove(archive)
PY
