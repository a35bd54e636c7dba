#!/usr/bin/env bash
# Measures how long a product waits for Wine: the time from runway's WinExec
# to the product's first instruction, and from the product's end to runway's,
# side by side in one run for the sample disc's settings script (its
# [Desktop] key is held in Wine's registry, so WinExec first saves the value
# and writes it there, and the end puts it back) and for the same script
# without that key, and for no settings script; beside a cold start of the
# same product by Wine alone (no wineserver running), which is what a product
# paid when it was the first Wine process of its prefix. Needs Wine and
# MinGW-w64; uses a fresh prefix in a temporary directory and an optimised
# build.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
for tool in wine wineserver wineboot x86_64-w64-mingw32-gcc python3; do
  command -v "$tool" >/dev/null || { echo "bench needs $tool"; exit 1; }
done
cmake -S "$repo" -B "$repo/build-bench" -DCMAKE_BUILD_TYPE=Release \
  -DRUNWAY_TESTS=OFF -DRUNWAY_SANITIZE=OFF >/dev/null
cmake --build "$repo/build-bench" --target runway -j "$(nproc)" >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/runway-wine-bench.XXXXXX")"
trap 'WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
wineboot -i >/dev/null 2>&1
wineserver -w
cp -R "$repo/examples/disc" "$work/disc"
x86_64-w64-mingw32-gcc -static -O2 -o "$work/disc/DEMO/PROFREAD.EXE" \
  "$repo/tests/wine/products/profread.c"
printf '[Demo Control File]\r\nProdName=Wine bench\r\nWin_Command=c:\\DEMO\\PROFREAD.EXE h g s\r\n' \
  >"$work/disc/DEMO/DEMOCNTL.CVN"
printf 'Desktop|Wallpaper\n' >"$work/disc/DEMO/QUERIES.TXT"

RUNS=${RUNS:-3} python3 - "$repo/build-bench/bin/runway" "$work" <<'PY'
import json, os, subprocess, sys, time

runway, work = sys.argv[1], sys.argv[2]
seen = os.path.join(work, "disc", "DEMO", "SEEN.TXT")
script = os.path.join(work, "disc", "LNCHTMP", "SCRIPTS", "CVNWIN.INI")
trace = os.path.join(work, "trace.jsonl")

def started_ms():
    with open(seen) as f:
        return int(f.readline().split("=")[1])

def settle():
    # Nothing of Wine runs between two measurements.
    subprocess.run(["wineserver", "-w"])
    if os.path.exists(seen):
        os.remove(seen)

def through_runway():
    # The trace line before WinExec is written as WinExec begins; the lines
    # are watched as they arrive.
    if os.path.exists(trace):
        os.remove(trace)
    env = dict(os.environ, RUNWAY_WINEPREFIX=os.environ["WINEPREFIX"],
               RUNWAY_DRIVE_D=os.path.join(work, "disc"), RUNWAY_TRACE=trace)
    env.pop("WINEDEBUG")
    launched = time.time() * 1000
    p = subprocess.Popen([runway, "D:\\DEMO", "C", "VGA", "SB"], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    arrived = []
    while p.poll() is None:
        try:
            with open(trace) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            lines = []
        now = time.time() * 1000
        arrived += [(now, json.loads(l)) for l in lines[len(arrived):]]
        time.sleep(0.0005)
    exited = time.time() * 1000
    i = next(n for n, (_, e) in enumerate(arrived) if e["call"] == "WinExec")
    # The liveness test that first finds the product gone: from it on, the
    # restore and the end of the session, without the wait for the next test.
    gone = next(t for t, e in arrived
                if e["call"] == "GetInstanceData" and e.get("result") == 0)
    return (started_ms() - arrived[i - 1][0], arrived[i][0] - arrived[i - 1][0], exited,
            exited - gone, started_ms() - launched - FIXED_MS)

FIXED_MS = 2000 + 2500

def wine_alone():
    begin = time.time() * 1000
    subprocess.run(["wine", "D:\\DEMO\\PROFREAD.EXE"], cwd=os.path.join(work, "disc", "DEMO"),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    exited = time.time() * 1000
    return started_ms() - begin, exited - ended_ms()

def wine_warm():
    # The floor: the product started by wine directly, its prefix's server and
    # services already up, as runway has them up by the end of its pauses.
    subprocess.run(["wineserver", "-p"])
    subprocess.run(["wine", "cmd", "/c", "exit"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    figures = wine_alone()
    subprocess.run(["wineserver", "-k"])
    return figures

def ended_ms():
    # The product writes SEEN.TXT last, then returns.
    return os.stat(seen).st_mtime_ns / 1e6

runs = int(os.environ["RUNS"])
link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", "d:")
os.symlink(os.path.join(work, "disc"), link)
settle()
cold, warm = [], []
for _ in range(runs):
    cold.append(wine_alone())
    settle()
    warm.append(wine_warm())
    settle()
os.remove(link)
print("Wine alone, cold prefix: " + ", ".join("%.0f ms" % c[0] for c in cold))
print("Wine alone, server and services up: start " + ", ".join("%.1f ms" % c[0] for c in warm)
      + "; end " + ", ".join("%.1f ms" % c[1] for c in warm))

edits = os.path.join(work, "disc", "LNCHTMP", "SCRIPTS", "WIN.INI")
with open(edits, "rb") as f:
    mapped_edits = f.read()
# The same edits without the one key that Wine reads from its registry.
unmapped_edits = mapped_edits.replace(b"[Desktop]\r\nWallpaper=(None)\r\n", b"")
unmapped_edits = unmapped_edits.replace(b"[Desktop]\nWallpaper=(None)\n", b"")
assert unmapped_edits != mapped_edits
variants = (("registry-mapped key", mapped_edits, True),
            ("no registry-mapped key", unmapped_edits, True),
            ("no settings script", mapped_edits, False))
figures = {label: [] for label, _, _ in variants}
# Side by side: one run of each in turn.
for _ in range(runs):
    for label, text, with_script in variants:
        with open(edits, "wb") as f:
            f.write(text)
        if with_script and os.path.exists(script + ".off"):
            os.rename(script + ".off", script)
        if not with_script:
            os.rename(script, script + ".off")
        start, winexec, exited, restore, from_launch = through_runway()
        figures[label].append((start, winexec, exited - ended_ms(), restore, from_launch))
        settle()
if os.path.exists(script + ".off"):
    os.rename(script + ".off", script)

def median(values):
    values = sorted(values)
    return values[len(values) // 2]

print("through runway (%d runs each): WinExec to the product's first instruction; "
      "the product's end to runway's" % runs)
for label, _, _ in variants:
    f = figures[label]
    print("  %-24s start %s (median %.1f ms; WinExec itself %.1f ms)\n"
          "  %-24s end %s (median %.1f ms; from the liveness test that saw it gone %.1f ms)" % (
              label + ":", " ".join("%.1f" % x[0] for x in f), median([x[0] for x in f]),
              median([x[1] for x in f]), "", " ".join("%.1f" % x[2] for x in f),
              median([x[2] for x in f]), median([x[3] for x in f])))
m, u = figures["registry-mapped key"], figures["no registry-mapped key"]
def spread(values):
    if len(values) == 1:
        return "%.1f ms" % values[0]
    return "%.1f / %.1f / %.1f ms" % (min(values), median(values), max(values))

def load_and_fs():
    fs = subprocess.run(["df", "--output=fstype", work], capture_output=True,
                        text=True).stdout.split()[-1]
    print("load average: %s; file system: %s (%s)" % (
        " ".join("%.2f" % x for x in os.getloadavg()), fs, os.path.dirname(work)))

warm_start, warm_end = [c[0] for c in warm], [c[1] for c in warm]
for label, _, _ in variants:
    f = figures[label]
    launch = [x[4] for x in f]
    print("| Wine mode start-up, %s: runway's start to the product's first instruction, "
          "less the fixed pauses (floor: wine's start to it, server up) | %s | %s | %.1fx | | |" % (
              label, spread(launch), spread(warm_start), median(launch) / median(warm_start)))
    print("| Wine mode, %s: WinExec to the product's first instruction | %s | %s | %.1fx | | |" % (
              label, spread([x[0] for x in f]), spread(warm_start),
              median([x[0] for x in f]) / median(warm_start)))
    ends = [x[2] for x in f]
    print("| Wine mode end, %s: the product's end to runway's exit (floor: to wine's) | %s | %s "
          "| | | at most the 200 ms poll plus the restore |" % (label, spread(ends), spread(warm_end)))
print("| Wine mode: the product as the first Wine process of its prefix, wine's start to its "
      "first instruction | | %s | | | |" % spread([c[0] for c in cold]))
load_and_fs()
print("registry-mapped key minus none, medians: start %+.1f ms (WinExec itself %+.1f ms), "
      "end %+.1f ms (from the liveness test %+.1f ms)" % tuple(
          median([x[k] for x in m]) - median([x[k] for x in u]) for k in (0, 1, 2, 3)))
PY
