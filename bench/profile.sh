#!/usr/bin/env bash
# The profile functions per call, each beside its floor and beside a real
# implementation's: bench/profile_bench.cpp built natively (Release, no
# sanitizers) and, when MinGW-w64 and Wine are present, with MinGW-w64 and run
# under Wine. On tmpfs (/dev/shm) and on the disk of TMPDIR (/tmp); the native
# and Wine runs alternate ROUNDS times, and each native run alternates the
# project's calls with the floor's, two rounds each.
#
#   ROUNDS=3 READS="200000 2000000 20000000" WRITES="200000 2000000" bench/profile.sh
#
# Prints one Markdown table per file system: | figure | runway | floor | ratio
# | Wine | goal |, times in µs as median (min to max) over the rounds.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$repo/build-bench"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRUNWAY_TESTS=OFF -DRUNWAY_SANITIZE=OFF \
  -DRUNWAY_BENCH=ON >/dev/null
cmake --build "$build" --target profile_bench -j 6 >/dev/null

rounds=${ROUNDS:-3}
specs=()
for s in ${READS:-200000 2000000 20000000}; do specs+=("read:$s"); done
for s in ${WRITES:-200000 2000000}; do specs+=("write:$s"); done

results="$(mktemp -d "${TMPDIR:-/tmp}/runway-profile-results.XXXXXX")"
dirs=()
cleanup() {
  rm -rf "$results"
  for d in "${dirs[@]}"; do rm -rf "$d"; done
}
trap cleanup EXIT

wine_exe=""
if command -v x86_64-w64-mingw32-g++ >/dev/null && command -v wine >/dev/null; then
  wine_exe="$results/profile_bench.exe"
  x86_64-w64-mingw32-g++ -std=c++20 -O2 -static -Wall -Wextra -Wpedantic -Wshadow \
    "$repo/bench/profile_bench.cpp" -o "$wine_exe"
  export WINEPREFIX="${RUNWAY_TEST_WINEPREFIX:-$results/prefix}" WINEDEBUG=-all
  [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1
else
  echo "MinGW-w64 or Wine missing: the project's figures only"
fi

for place in /dev/shm "${TMPDIR:-/tmp}"; do
  fstype="$(df --output=fstype "$place" | tail -1 | tr -d " ")"
  work="$(mktemp -d "$place/runway-profile-bench.XXXXXX")"
  dirs+=("$work")
  mkdir -p "$work/native" "$work/wine"
  out="$results/$fstype"
  : >"$out.native"
  : >"$out.wine"
  cut -d' ' -f1-3 /proc/loadavg >"$out.load"
  for _ in $(seq "$rounds"); do
    "$build/bin/profile_bench" "$work/native" 2 "${specs[@]}" >>"$out.native"
    if [ -n "$wine_exe" ]; then
      wine "$wine_exe" "Z:${work//\//\\}\\wine\\" 1 "${specs[@]}" | tr -d '\r' >>"$out.wine"
    fi
  done
  cut -d' ' -f1-3 /proc/loadavg >>"$out.load"
  echo "$place" >"$out.place"
done

# A Wine server of the prefix made here saves its registry when it ends: end it
# before the prefix goes.
if [ -n "$wine_exe" ] && [ -z "${RUNWAY_TEST_WINEPREFIX:-}" ]; then wineserver -k 2>/dev/null || true; fi

python3 - "$results" "$rounds" <<'PY'
import collections, glob, os, statistics, sys

results, rounds = sys.argv[1], int(sys.argv[2])


def us(ns):
    v = ns / 1000
    return f"{v:.1f}" if v < 100 else f"{v:.0f}"


def size(n):
    return f"{n / 1e6:.0f} MB" if n >= 1e6 else f"{n / 1e3:.0f} KB"


for place_file in sorted(glob.glob(f"{results}/*.place")):
    base = place_file[: -len(".place")]
    fstype = os.path.basename(base)
    place = open(place_file).read().strip()
    load = open(f"{base}.load").read().split("\n")
    samples = collections.defaultdict(list)
    for engine_file in ("native", "wine"):
        for line in open(f"{base}.{engine_file}").read().split("\n"):
            if line.strip():
                op, n, engine, ns = line.split()
                samples[(op, int(n), engine)].append(float(ns))

    def cell(key):
        v = samples.get(key)
        if not v:
            return "", None
        med = statistics.median(v)
        return f"{us(med)} ({us(min(v))} to {us(max(v))})", med

    print(f"{place}, {fstype}; load average {load[0]} before, {load[1]} after; "
          f"µs per call, median (min to max) of {rounds} runs of 2 rounds (Wine: 1 round)")
    print()
    print("| figure | runway | floor | ratio | Wine | goal |")
    print("|---|---|---|---|---|---|")
    sizes = sorted({n for (_, n, _) in samples})
    rows = []
    for n in sizes:
        if (("read", n, "runway")) in samples:
            rows.append((f"read {size(n)}, the file changed since the last read", ("read", n, "runway"),
                         ("read", n, "floor"), ("read", n, "wine"), "≤ 2x"))
    for n in sizes:
        if (("write", n, "runway")) in samples:
            rows.append((f"write of one key, {size(n)}", ("write", n, "runway"),
                         ("write", n, "floor"), ("write", n, "wine"), "≤ 1.5x"))
    for n in sizes:
        if (("reread", n, "runway")) in samples:
            rows.append((f"repeated read {size(n)}, the file unchanged (floor: runway's first read)",
                         ("reread", n, "runway"), ("read", n, "runway"), ("reread", n, "wine"),
                         "≤ 0.10x"))
    for name, ours, floor, wine, goal in rows:
        ours_text, ours_med = cell(ours)
        floor_text, floor_med = cell(floor)
        wine_text, _ = cell(wine)
        ratio = f"{ours_med / floor_med:.2f}x" if ours_med and floor_med else ""
        print(f"| {name} | {ours_text} | {floor_text} | {ratio} | {wine_text} | {goal} |")
    print()
PY
