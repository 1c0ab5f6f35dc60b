#!/bin/sh
# A patch unpacked as the game update does it, into a folder that holds a whole earlier copy of its
# files (same names, other bytes), or into an empty one. Shapes (SHAPES; the first four by default):
#   small:       4,000 files of 1-12 KiB in 40 folders, a zip;
#   deep:        2,292 files in 764 folders, 11 names deep, a zip;
#   flat:        20,000 files in one folder, a zip;
#   wide:        100,000 files in 10,000 folders, a zip;
#   interleaved: 32,000 files of 256-2048 bytes in 32 folders, a zip whose items go round the folders
#                (item i in folder i % 32), so that every item goes to another folder than the last;
#   byname:      small's files, a zip with its items sorted by file name (f0000 in d00, f0001 in d01..);
#   mqs:         small's files with eight extensions, a solid 7z made with -mqs=on, which sorts the
#                items by type and so visits each folder again for each extension;
#   few:         10 files patched into a folder of 20,000, a zip of only the 10.
# Modes (MODES, both by default):
#   over:  over the whole earlier copy, restored before every run (for few: the 20,000 files, the
#          10 old versions among them);
#   empty: into an empty folder, made anew before every run (for few: just the 10 files).
# The glue (bench_SevenZipExtractBench), each base, `7z x` and `bsdtar -xf` run alternately, run by
# run, so that a change of load skews them alike; medians of RUNS rounds (default 9, after one that
# warms up) of the wall time and of the CPU time (user and system) of the program, which a busy
# machine skews less. Each base's ratio this tree / base is printed. Every run is ended after
# RUN_TIMEOUT seconds (default 600), which fails the benchmark.
# Before the timings the glue's output (and each base's, which only warns) is checked against the
# archive's files, and for few that the 19,990 files the patch leaves are untouched.
# SYNC=1 follows each program by `sync -f` (a syncfs of the output's file system) inside its timing:
# the time to the program's end and the time until its data is on the disk are printed side by side.
# The restored copy is synced before each run, outside the timing, so that its writes are not charged
# to the program. Only worth it on a disk (WORK_ROOT=/var/tmp); on tmpfs it costs next to nothing.
#   bench/patch_bench.sh [build dir]   (a Release build with -DVORN_BENCH=ON; default build/bench)
#   WORK_ROOT=<folder> (default /dev/shm), SHAPES="small deep flat wide" (any of the shapes above),
#   MODES="over empty", RUNS=<n>, SYNC=1,
#   BASES="name=<a bench_SevenZipExtractBench built from another revision> name2=<..> ..."
#   (BASE=<binary> is one base named "base").
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
glue=$build/bench/bench_SevenZipExtractBench
[ -x "$glue" ] || { echo "no $glue: build with -DVORN_BENCH=ON" >&2; exit 1; }
bases=${BASES:-}
[ -n "${BASE:-}" ] && bases="base=$BASE $bases"
work=$(mktemp -d "${WORK_ROOT:-/dev/shm}/vorn-patch-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$glue" "$bases" "${RUNS:-9}" "${MODES:-over empty}" "${SYNC:-0}" \
    "${RUN_TIMEOUT:-600}" ${SHAPES:-small deep flat wide} <<'PY'
import os, random, shutil, statistics, subprocess, sys, threading, time

work, glue, base_list, runs, modes, sync, limit, shapes = (
    sys.argv[1], sys.argv[2], sys.argv[3].split(), int(sys.argv[4]), sys.argv[5].split(),
    sys.argv[6] not in ("", "0"), float(sys.argv[7]), sys.argv[8:])
rnd = random.Random(7)
bases = []
for item in base_list:
    name, _, path = item.partition("=")
    if not name or not os.access(path, os.X_OK):
        raise SystemExit("a base is name=<executable>: " + item)
    bases.append((name, path))
for mode in modes:
    if mode not in ("over", "empty"):
        raise SystemExit("unknown mode " + mode)

def small_names(exts=(".txt",)):
    return ["d%02d/f%04d%s" % (i % 40, i, exts[(i // 40) % len(exts)]) for i in range(4000)]

def paths(shape):
    """The archive's files, the order of its items (None: as `zip -r` walks them), its kind, and
    the earlier copy's files."""
    if shape == "small":
        names = small_names()
        return names, None, "zip", names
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
        return out, None, "zip", out
    if shape == "flat":
        names = ["flat/f%05d.txt" % i for i in range(20000)]
        return names, None, "zip", names
    if shape == "wide":
        names = ["w%02d/d%04d/f%06d.txt" % (i % 100, i % 10000, i) for i in range(100000)]
        return names, None, "zip", names
    if shape == "interleaved":
        names = ["i%02d/f%05d.txt" % (i % 32, i) for i in range(32000)]
        return names, names, "zip", names
    if shape == "byname":
        names = small_names()
        return names, sorted(names, key=os.path.basename), "zip", names
    if shape == "mqs":  # each folder holds all eight extensions, so sorting by type crosses folders
        names = small_names((".txt", ".dat", ".png", ".lua", ".xml", ".ini", ".bin", ".cfg"))
        return names, None, "7z", names
    if shape == "few":
        earlier = ["few/f%05d.txt" % i for i in range(20000)]
        names = earlier[1000::2000]
        return names, names, "zip", earlier
    raise SystemExit("unknown shape " + shape)

def fill(folder, names, salt):
    for n, name in enumerate(names):
        p = os.path.join(folder, name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        size = rnd.randint(1024, 12288) if len(names) <= 20000 else rnd.randint(256, 2048)
        with open(p, "wb") as f:
            f.write((b"%s %d " % (salt, n)) * (size // 12))

def runs_of_folders(items):
    """How many runs of items in one folder the order makes: the number of folders when the items
    come folder by folder, more when the order goes back to a folder."""
    folders = [os.path.dirname(p) for p in items]
    return sum(1 for i, f in enumerate(folders) if i == 0 or f != folders[i - 1]), len(set(folders))

def make_archive(shape, src, listed, kind):
    archive = os.path.join(work, shape + "." + kind)
    if kind == "7z":
        tops = sorted(os.listdir(src))
        subprocess.run(["7z", "a", "-bd", "-mqs=on", archive] + tops, cwd=src, check=True,
                       stdout=subprocess.DEVNULL)
        listing = subprocess.run(["7z", "l", "-slt", archive], check=True, capture_output=True,
                                 text=True).stdout.split("\n----------\n", 1)[1]
        items = []
        for block in listing.split("\n\n"):
            fields = dict(line.split(" = ", 1) for line in block.splitlines() if " = " in line)
            if "Path" in fields and fields.get("Folder") != "+" and \
                    not fields.get("Attributes", "").startswith("D"):
                items.append(fields["Path"])
        count, folders = runs_of_folders(items)
        if count <= folders:
            raise SystemExit("%s: the 7z's items come folder by folder (%d runs)" % (shape, count))
    elif listed is None:
        subprocess.run(["zip", "-qr", archive, "."], cwd=src, check=True)
    else:
        subprocess.run(["zip", "-q", archive, "-@"], cwd=src, check=True,
                       input="".join(n + "\n" for n in listed), text=True)
        items = subprocess.run(["unzip", "-Z1", archive], check=True, capture_output=True,
                               text=True).stdout.split()
        if [n for n in items if not n.endswith("/")] != listed:
            raise SystemExit(shape + ": the zip's items are not in the listed order")
    return archive

def run(cmd, quiet=True):
    """Runs cmd, killed after the time limit; its exit code and its own resource use. Waited for
    in one blocking wait4: subprocess's wait with a timeout polls, every 50 ms at last, which would
    round the times up."""
    child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL if quiet else None)
    timer = threading.Timer(limit, child.kill)
    timer.start()
    try:
        _, status, used = os.wait4(child.pid, 0)
    finally:
        timer.cancel()
    child.returncode = os.waitstatus_to_exitcode(status)
    return child.returncode, used

def prepare(mode, earlier, out):
    shutil.rmtree(out, ignore_errors=True)
    if mode == "over":
        subprocess.run(["cp", "-a", earlier, out], check=True)
    else:
        os.mkdir(out)
    if sync:
        subprocess.run(["sync", "-f", out], check=True)

def identities(folder, names):
    out = {}
    for n in names:
        st = os.stat(os.path.join(folder, n))
        out[n] = (st.st_ino, st.st_mtime_ns, st.st_size)
    return out

for shape in shapes:
    names, listed, kind, earlier_names = paths(shape)
    src, earlier = os.path.join(work, shape, "new"), os.path.join(work, shape, "old")
    fill(src, names, b"new")
    fill(earlier, earlier_names, b"old")
    archive = make_archive(shape, src, listed, kind)
    out = os.path.join(work, shape, "out")
    left = sorted(set(earlier_names) - set(names))  # files of the earlier copy the patch leaves
    expected_over = src
    if left:
        expected_over = os.path.join(work, shape, "expected")
        shutil.copytree(earlier, expected_over, symlinks=True)
        shutil.copytree(src, expected_over, symlinks=True, dirs_exist_ok=True)
    commands = [("this tree", [glue, archive, out])]
    commands += [(name, [path, archive, out]) for name, path in bases]
    commands += [("7z x", ["7z", "x", "-y", "-bd", "-o" + out, archive]),
                 ("bsdtar -xf", ["bsdtar", "-xf", archive, "-C", out])]
    for mode in modes:
        # Checked first: the glue's output is the archive's files, over the earlier copy or alone.
        expected = expected_over if mode == "over" else src
        for label, cmd in commands[:1 + len(bases)]:
            prepare(mode, earlier, out)
            before = identities(out, left) if mode == "over" else {}
            same = run(cmd, quiet=False)[0] == 0 and subprocess.run(
                ["diff", "-r", "-q", out, expected], stdout=subprocess.DEVNULL).returncode == 0
            now = identities(out, left) if same and before else before
            touched = [n for n in before if now[n] != before[n]]
            if not same or touched:
                what = "%s %s, %s: %s" % (shape, mode, label, "%d of the files it should leave "
                                          "changed" % len(touched) if same else
                                          "its files differ from the archive's")
                if label == "this tree":
                    raise SystemExit(what)
                print("warning: " + what, file=sys.stderr)
        labels = [label for label, _ in commands]
        times, synced, cpu = ({label: [] for label in labels} for _ in range(3))
        with open("/proc/loadavg") as f:
            load_before = f.read().split()[:3]
        for round_ in range(runs + 1):  # the first round warms up
            for label, cmd in commands:
                prepare(mode, earlier, out)
                start = time.perf_counter()
                code, used = run(cmd)
                wall = time.perf_counter() - start
                if code == 0 and sync:
                    code = run(["sync", "-f", out])[0]
                to_disk = time.perf_counter() - start
                if code:
                    raise SystemExit("%s %s, %s: exit %d%s" % (shape, mode, label, code,
                                     " (killed after RUN_TIMEOUT)" if code == -9 else ""))
                if round_:
                    times[label].append(wall)
                    synced[label].append(to_disk)
                    cpu[label].append(used.ru_utime + used.ru_stime)
        with open("/proc/loadavg") as f:
            load_after = f.read().split()[:3]
        medians, disks, cpus = ({label: statistics.median(t[label]) for label in labels}
                                for t in (times, synced, cpu))
        if sync:
            line = ", ".join("%s %.3f s, synced %.3f s (CPU %.3f s)" % (label, medians[label],
                             disks[label], cpus[label]) for label in labels)
        else:
            line = ", ".join("%s %.3f s (CPU %.3f s)" % (label, medians[label], cpus[label])
                             for label in labels)
        ratio = lambda a, b: "%.2fx" % (a / b) if b else "-"
        for name, _ in bases:
            line += "; this tree / %s: wall %s" % (name, ratio(medians["this tree"], medians[name]))
            if sync:
                line += ", synced %s" % ratio(disks["this tree"], disks[name])
            line += ", CPU %s" % ratio(cpus["this tree"], cpus[name])
        where = "over existing files" if mode == "over" else "into an empty folder"
        count = "%d files" % len(names)
        if mode == "over" and left:
            count += " among %d" % len(earlier_names)
        print("%s %s (%s): %s  [load %s -> %s]" %
              (shape, where, count, line, " ".join(load_before), " ".join(load_after)),
              flush=True)
    shutil.rmtree(os.path.join(work, shape))
    os.remove(archive)
PY
