#!/usr/bin/env bash
# Measures one whole run of runway with a product that lives 5 s: CPU time and
# peak memory of runway (GNU time), and the delay from the product's end to
# runway's exit. Uses an optimised build without sanitizers.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
[ -x /usr/bin/time ] || { echo "bench needs GNU time (Debian package: time)"; exit 1; }
cmake -S "$repo" -B "$repo/build-bench" -DCMAKE_BUILD_TYPE=Release \
  -DRUNWAY_TESTS=OFF -DRUNWAY_SANITIZE=OFF >/dev/null
cmake --build "$repo/build-bench" --target runway -j "$(nproc)" >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/runway-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp -R "$repo/examples/hd" "$work/hd"
cp -R "$repo/examples/disc" "$work/disc"
# The sample product, made to live 5 s and to note when it ends.
cat >"$work/disc/DEMO/DEMO.SH" <<'SH'
#!/bin/sh
sleep 5
date +%s%N > "$BENCH_END"
SH
chmod +x "$work/disc/DEMO/DEMO.SH"

runs=${RUNS:-3}
for i in $(seq 1 "$runs"); do
  rm -f "$work/end"
  env RUNWAY_DRIVE_C="$work/hd" RUNWAY_DRIVE_D="$work/disc" BENCH_END="$work/end" \
    /usr/bin/time -v -o "$work/time.txt" "$repo/build-bench/bin/runway" 'D:\DEMO' C VGA SB \
    </dev/null 2>/dev/null
  exited=$(date +%s%N)
  user=$(awk -F': ' '/User time/ {print $2}' "$work/time.txt")
  sys=$(awk -F': ' '/System time/ {print $2}' "$work/time.txt")
  rss=$(awk -F': ' '/Maximum resident/ {print $2}' "$work/time.txt")
  wall=$(awk -F': ' '/Elapsed/ {print $2}' "$work/time.txt")
  delay=$(( (exited - $(cat "$work/end")) / 1000000 ))
  cpu_ms=$(awk -v u="$user" -v s="$sys" 'BEGIN {printf "%d", (u + s) * 1000}')
  printf 'run %d: cpu %d ms (user %s s, sys %s s), peak RSS %d KiB, wall %s, product end to exit %d ms\n' \
    "$i" "$cpu_ms" "$user" "$sys" "$rss" "$wall" "$delay"
done
