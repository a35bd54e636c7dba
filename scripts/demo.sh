#!/usr/bin/env bash
# Builds runway and runs it on the sample disc in examples/: the CD is
# examples/disc (only read), the hard drive a scratch copy of examples/hd.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
jobs=$(nproc 2>/dev/null || echo 2)

echo "== Building runway"
cmake -S "$repo" -B "$repo/build" -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$repo/build" --target runway -j "$jobs" >/dev/null

scratch="$(mktemp -d "${TMPDIR:-/tmp}/runway-demo.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
cp -R "$repo/examples/hd" "$scratch/hd"
cp -R "$scratch/hd/WINDOWS" "$scratch/before"
mkdir "$scratch/during"

echo "== Running: runway D:\\DEMO C VGA SB"
echo "   drive C: a scratch copy of examples/hd   drive D: examples/disc"
echo
env RUNWAY_DRIVE_C="$scratch/hd" RUNWAY_DRIVE_D="$repo/examples/disc" \
  RUNWAY_TRACE="$scratch/trace.jsonl" DEMO_SNAPSHOT="$scratch/during" \
  "$repo/build/bin/runway" 'D:\DEMO' C VGA SB </dev/null
status=$?
echo
echo "== runway ended with status $status"

show_diff() {
  diff -u --label "$1 before" --label "$1 while the product ran" \
    <(tr -d '\r' <"$scratch/before/$1") <(tr -d '\r' <"$scratch/during/$1") || true
}
echo
echo "== What the settings script changed while the product ran"
for ini in WIN.INI SYSTEM.INI; do show_diff "$ini"; done

echo
echo "== After the run"
ok=1
for ini in WIN.INI SYSTEM.INI; do
  if cmp -s "$scratch/before/$ini" "$scratch/hd/WINDOWS/$ini"; then
    echo "   $ini is back byte for byte"
  else
    echo "   $ini DIFFERS from the original"; ok=0
  fi
done
left=$(find "$scratch/hd/LNCHTMP" -maxdepth 1 -type f ! -name '.keep' | wc -l)
echo "   backups left in C:\\LNCHTMP: $left"
echo "   calls traced: $(wc -l <"$scratch/trace.jsonl") (WinExec: $(grep -c '"call":"WinExec"' "$scratch/trace.jsonl"))"
[ "$ok" -eq 1 ] && [ "$left" -eq 0 ]
