#!/usr/bin/env bash
# CD images through the FUSE mount (bench/cdimage_bench.cpp and runway,
# Release, no sanitizers), in ROUNDS interleaved rounds (default 5):
#
# 1. Reads and listings: an image made here with genisoimage holding a
#    256 MiB file and a directory of 10,000 files, as an ISO image and as a
#    CUE sheet with 2352-byte sectors. The file read through a fresh mount in
#    1 MiB reads beside the same sectors read from the image file directly
#    (the image in the page cache for both); the directory listed through a
#    fresh mount beside the same directory on the host's file system.
# 2. Start-up: runway's start to its product's start (less the fixed 2000 ms
#    pause and 2500 ms delay) with the sample disc and a directory of 10,000
#    entries as an ISO image, beside the same disc as a directory.
#
# The figures come as rows of the shared table, the detail after them.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$repo/build-bench"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRUNWAY_TESTS=OFF -DRUNWAY_SANITIZE=OFF \
  -DRUNWAY_BENCH=ON >/dev/null
cmake --build "$build" --target cdimage_bench runway -j6 >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/runway-cdimage-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/MANY" "$work/src/DATA"
head -c $((256 << 20)) /dev/urandom >"$work/src/DATA/BIG.DAT"
(cd "$work/src/MANY" && for i in $(seq -w 0 9999); do echo "$i" >"F$i.TXT"; done)
genisoimage -quiet -V BENCH -o "$work/disc.iso" "$work/src"
rm "$work/src/DATA/BIG.DAT"
# The same image with 2352-byte sectors (Mode 1: sync, header, data, EDC/ECC
# left zero), as a CUE sheet.
python3 - "$work/disc.iso" "$work/disc.bin" <<'PY'
import sys
def bcd(n): return bytes([((n // 10) << 4) | (n % 10)])
with open(sys.argv[1], "rb") as src, open(sys.argv[2], "wb") as out:
    lba = 0
    while True:
        data = src.read(2048)
        if not data:
            break
        a = lba + 150
        out.write(b"\0" + b"\xff" * 10 + b"\0" + bcd(a // 4500) + bcd(a // 75 % 60) + bcd(a % 75)
                  + b"\1" + data + b"\0" * 288)
        lba += 1
PY
printf 'FILE "disc.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n' >"$work/disc.cue"

# The start-up disc: the sample disc whose product notes when it starts, and
# a directory of 10,000 entries; as a directory and as an ISO image.
cp -R "$repo/examples/hd" "$work/hd"
cp -R "$repo/examples/disc" "$work/disc"
cp -R "$work/src/MANY" "$work/disc/MANY"
cat >"$work/stamp.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
int main(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  FILE* f = fopen(getenv("BENCH_STAMPS"), "w");
  fprintf(f, "%lld\n", t.tv_sec * 1000000000LL + t.tv_nsec);
  return fclose(f) != 0;
}
C
"${CC:-cc}" -O2 -o "$work/disc/DEMO/DEMO.SH" "$work/stamp.c"
genisoimage -quiet -V SAMPLE -o "$work/sample.iso" "$work/disc"

ROUNDS=${ROUNDS:-5} python3 - "$build/bin" "$work" <<'PY'
import os, statistics, subprocess, sys, time

bin_dir, work = sys.argv[1], sys.argv[2]
rounds = int(os.environ["ROUNDS"])

def spread(values, digits=1):
    if len(values) == 1:
        return f"{values[0]:.{digits}f}"
    return " / ".join(f"{v:.{digits}f}" for v in
                      (min(values), statistics.median(values), max(values)))

def row(figure, ours, floor, ratios, goal):
    print(f"| {figure} | {ours} | {floor} | {ratios} | | {goal} |")

def env_info():
    load = open("/proc/loadavg").read().split()[:3]
    fs = subprocess.run(["df", "-T", work], capture_output=True, text=True).stdout
    fstype = fs.splitlines()[1].split()[1]
    return f"load average {' '.join(load)}; {work}'s file system {fstype}; the mount fuse.runway-cd"

# --- 1. Reads and listings, ISO and CUE rounds interleaved ---
kinds = [("ISO image", "disc.iso"), ("CUE MODE1/2352", "disc.cue")]
figures = {name: [] for name, _ in kinds}
print(f"before: {env_info()}")
for r in range(rounds):
    for name, image in kinds:
        out = subprocess.run([os.path.join(bin_dir, "cdimage_bench"), os.path.join(work, image),
                              "/DATA/BIG.DAT", "/MANY", os.path.join(work, "src/MANY")],
                             capture_output=True, text=True, check=True).stdout
        f = {k: float(v) for k, v in (w.split("=") for w in out.split())}
        if f["short"] or f["entries"] != 10002 or f["stated"] != 10002:
            sys.exit(f"{image}: a short read or a listing without every entry: {out}")
        figures[name].append(f)
        mib = f["size"] / (1 << 20)
        print(f"  round {r + 1} {name}: read {mib / f['mount_read_ms'] * 1000:.0f} MiB/s "
              f"through the mount, {mib / f['direct_ms'] * 1000:.0f} MiB/s directly; "
              f"readdir {f['list_ms']:.1f} ms, readdir+stat {f['list_stat_ms']:.1f} ms "
              f"(host {f['host_list_ms']:.1f} / {f['host_list_stat_ms']:.1f} ms); "
              f"image opened and mounted in {f['mount_ms']:.1f} ms")

# --- 2. Start-up, image and directory runs interleaved ---
runway = os.path.join(bin_dir, "runway")
stamps = os.path.join(work, "stamps")
FIXED_MS = 2000 + 2500
startup = {"image": [], "directory": []}
for r in range(rounds):
    for kind, disc in (("image", "sample.iso"), ("directory", "disc")):
        env = dict(os.environ, RUNWAY_DRIVE_C=os.path.join(work, "hd"),
                   RUNWAY_DRIVE_D=os.path.join(work, disc), BENCH_STAMPS=stamps)
        started = time.time_ns()
        subprocess.run([runway, "D:\\DEMO", "C", "VGA", "SB"], env=env, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        with open(stamps) as f:
            startup[kind].append((int(f.read()) - started) / 1e6 - FIXED_MS)
        os.remove(stamps)
    print(f"  round {r + 1} start-up: image {startup['image'][-1]:.1f} ms, "
          f"directory {startup['directory'][-1]:.1f} ms")
print(f"after: {env_info()}")
print()

# --- The table ---
print("| figure | runway | floor | ratio | Wine | goal |")
print("|---|---|---|---|---|---|")
for name, _ in kinds:
    rs = figures[name]
    mib = rs[0]["size"] / (1 << 20)
    ours = [mib / f["mount_read_ms"] * 1000 for f in rs]
    floor = [mib / f["direct_ms"] * 1000 for f in rs]
    ratio = [f["direct_ms"] / f["mount_read_ms"] for f in rs]
    row(f"{name}: 256 MiB file read through the mount (1 MiB reads), MiB/s min / median / max; "
        "floor: the same sectors read from the image file",
        spread(ours, 0), spread(floor, 0), spread(ratio, 2), "≥ 0.5")
for name, _ in kinds:
    rs = figures[name]
    row(f"{name}: 10,000 entries listed through a fresh mount (readdir), ms; "
        "floor: the same directory on the host",
        spread([f["list_ms"] for f in rs]), spread([f["host_list_ms"] for f in rs]),
        spread([f["list_ms"] / f["host_list_ms"] for f in rs], 2), "< 100 ms")
    row(f"{name}: the same with a stat of each entry (as `ls -l`), ms",
        spread([f["list_stat_ms"] for f in rs]), spread([f["host_list_stat_ms"] for f in rs]),
        spread([f["list_stat_ms"] / f["host_list_stat_ms"] for f in rs], 2), "< 100 ms")
image, directory = startup["image"], startup["directory"]
added = [i - d for i, d in zip(image, directory)]
row("runway's start-up (start to the product's start, less the fixed 4500 ms), ms: the disc "
    "with 10,000 entries as an ISO image; floor: the same disc as a directory",
    spread(image), spread(directory), spread([i / d for i, d in zip(image, directory)], 2),
    "≤ 20 ms added")
row("start-up added by the image (each round's image run less its directory run), ms",
    spread(added), "", "", "≤ 20 ms")
PY
