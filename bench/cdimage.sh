#!/usr/bin/env bash
# CD images through the FUSE mount (bench/cdimage_bench.cpp, Release, no
# sanitizers): an image made here with genisoimage holding a 256 MiB file and
# a directory of 10,000 files, as an ISO image and as a CUE sheet with
# 2352-byte sectors; ROUNDS rounds of each (default 3).
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$repo/build-bench"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRUNWAY_TESTS=OFF -DRUNWAY_SANITIZE=OFF \
  -DRUNWAY_BENCH=ON >/dev/null
cmake --build "$build" --target cdimage_bench -j "$(nproc)" >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/runway-cdimage-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/MANY" "$work/src/DATA"
head -c $((256 << 20)) /dev/urandom >"$work/src/DATA/BIG.DAT"
(cd "$work/src/MANY" && for i in $(seq -w 0 9999); do echo "$i" >"F$i.TXT"; done)
genisoimage -quiet -V BENCH -o "$work/disc.iso" "$work/src"
rm -rf "$work/src"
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

for image in disc.iso disc.cue; do
  echo "== $image"
  for round in $(seq "${ROUNDS:-3}"); do
    "$build/bin/cdimage_bench" "$work/$image" /DATA/BIG.DAT /MANY
  done
done
