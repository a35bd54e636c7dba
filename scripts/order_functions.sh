#!/usr/bin/env bash
# Writes cmake/runway.order: the functions of runway that a run of the sample
# disc executes (by valgrind's callgrind, on a release build). The release
# build links them first, together (ld.lld --symbol-ordering-file), so that the
# kernel maps few of the program's pages for a run. A function missing from
# the list is only placed after them: rerun this when much of a run's code
# has changed. Needs valgrind and ld.lld.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$repo/build-order"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRUNWAY_TESTS=OFF -DRUNWAY_SANITIZE=OFF \
  -DRUNWAY_ORDER_FUNCTIONS=OFF >/dev/null
cmake --build "$build" --target runway -j "${JOBS:-6}" >/dev/null
work="$(mktemp -d "${TMPDIR:-/tmp}/runway-order.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp -R "$repo/examples/hd" "$work/C"
cp -R "$repo/examples/disc" "$work/D"
RUNWAY_DRIVE_C="$work/C" RUNWAY_DRIVE_D="$work/D" valgrind --tool=callgrind --demangle=no \
  --callgrind-out-file="$work/callgrind.out" "$build/bin/runway" 'D:\DEMO' C VGA SB \
  </dev/null >/dev/null 2>"$work/valgrind.log" || { cat "$work/valgrind.log"; exit 1; }
python3 - "$work/callgrind.out" "$build/bin/runway" "$repo/cmake/runway.order" <<'PY'
import re, sys
out, program, order = sys.argv[1:]
objects, functions, current, executed = {}, {}, None, set()
for line in open(out):
    # Names are given once, at their first use: "ob=(3) /path", then "ob=(3)".
    m = re.match(r"^(c?ob|c?fn)=\((\d+)\)(?: (.*))?", line)
    if not m:
        continue
    kind, number, name = m.groups()
    table = objects if kind.endswith("ob") else functions
    if name:
        table[number] = name.strip()
    if kind == "ob":
        current = objects.get(number)
    elif kind == "fn" and current == program:
        symbol = functions[number].split("'")[0]  # callgrind's 'N suffix of recursion
        # Symbols only: not callgrind's "(below main)" nor a bare address.
        if re.fullmatch(r"[A-Za-z_.$][\w.$]*", symbol):
            executed.add(symbol)
with open(order, "w") as f:
    f.write("".join(s + "\n" for s in sorted(executed)))
print(f"{order}: {len(executed)} functions")
PY
