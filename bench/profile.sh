#!/usr/bin/env bash
# The profile functions per call, this project's beside a real implementation:
# bench/profile_bench.cpp built natively (Release, no sanitizers) and, when
# MinGW-w64 and Wine are present, with MinGW-w64 and run under Wine, the two
# run alternately ROUNDS times; the best time of each is kept. Sizes from 2 KB
# to 2 MB; SIZES overrides them.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$repo/build-bench"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRUNWAY_TESTS=OFF -DRUNWAY_SANITIZE=OFF \
  -DRUNWAY_BENCH=ON >/dev/null
cmake --build "$build" --target profile_bench -j "$(nproc)" >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/runway-profile-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/native" "$work/wine"

wine_exe=""
if command -v x86_64-w64-mingw32-g++ >/dev/null && command -v wine >/dev/null; then
  wine_exe="$work/profile_bench.exe"
  x86_64-w64-mingw32-g++ -std=c++20 -O2 -static -Wall -Wextra -Wpedantic -Wshadow \
    "$repo/bench/profile_bench.cpp" -o "$wine_exe"
  export WINEPREFIX="${RUNWAY_TEST_WINEPREFIX:-$work/prefix}" WINEDEBUG=-all
  [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1
else
  echo "MinGW-w64 or Wine missing: the project's figures only"
fi

sizes=${SIZES:-"2000 22500 200000 2000000"}
for round in $(seq "${ROUNDS:-3}"); do
  # shellcheck disable=SC2086
  "$build/bin/profile_bench" "$work/native" $sizes >"$work/native.$round"
  if [ -n "$wine_exe" ]; then
    # shellcheck disable=SC2086
    wine "$wine_exe" "Z:${work//\//\\}\\wine\\" $sizes | tr -d '\r' >"$work/wine.$round"
  fi
done

# A Wine server of the prefix made here saves its registry when it ends: end it
# before the prefix goes.
if [ -n "$wine_exe" ] && [ -z "${RUNWAY_TEST_WINEPREFIX:-}" ]; then wineserver -k 2>/dev/null || true; fi

python3 - "$work" "${ROUNDS:-3}" <<'PY'
import sys, collections
work, rounds = sys.argv[1], int(sys.argv[2])
best = collections.defaultdict(dict)
for engine in ("native", "wine"):
    for r in range(1, rounds + 1):
        try:
            lines = open(f"{work}/{engine}.{r}").read().split("\n")
        except FileNotFoundError:
            continue
        for line in filter(None, lines):
            size, op, ns = line.split()
            key = (int(size), op)
            best[engine][key] = min(best[engine].get(key, float("inf")), float(ns))

def us(ns):
    return f"{ns / 1000:.1f}" if ns < 1e6 else f"{ns / 1000:.0f}"

calls = ["read_hit", "read_miss", "write_new", "write_existing", "delete", "read_whole_file"]
sizes = sorted({size for size, _ in best["native"]})
have_wine = bool(best["wine"])
print("per call, µs (best of %d)" % rounds + ("" if have_wine else "; Wine absent: project only"))
print(f"{'size':>8} {'call':<16} {'project':>9}" + (f" {'Wine':>9} {'ratio':>6}" if have_wine else ""))
for size in sizes:
    for op in calls:
        ours = best["native"][(size, op)]
        row = f"{size:>8} {op:<16} {us(ours):>9}"
        if have_wine and (size, op) in best["wine"]:
            theirs = best["wine"][(size, op)]
            row += f" {us(theirs):>9} {ours / theirs:>6.2f}"
        print(row)
print()
print("project: where a call goes, µs (engine on content in memory; DOS services)")
parts = ["engine_read_hit", "engine_read_miss", "engine_write_new", "engine_write_existing",
         "engine_delete", "dos_resolve", "dos_read_whole", "dos_replace"]
print(f"{'size':>8} " + " ".join(f"{p.replace('engine_', 'e:').replace('dos_', 'dos:'):>14}" for p in parts)
      + f" {'miss/whole':>10}")
for size in sizes:
    row = f"{size:>8} " + " ".join(f"{us(best['native'][(size, p)]):>14}" for p in parts)
    ratio = best["native"][(size, "read_miss")] / best["native"][(size, "dos_read_whole")]
    print(row + f" {ratio:>10.2f}")
PY
