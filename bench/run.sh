#!/usr/bin/env bash
# Measures one whole run of runway with a product that lives 5 s: the CPU time
# of the run to the microsecond (the rusage of runway and the product it waited
# for) beside that of the product alone, runway's peak memory (GNU time), and
# the delay from the product's end to runway's exit. Then the delay again over
# products whose lives vary (LIVES, by default 1.00 to 1.20 s in 20 ms steps),
# since a life that is a multiple of the poll period hides how long runway
# takes to notice the end. Uses an optimised build without sanitizers.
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
sleep "${BENCH_LIFE:-5}"
date +%s%N > "$BENCH_END"
SH
chmod +x "$work/disc/DEMO/DEMO.SH"

RUNS=${RUNS:-3} LIVES=${LIVES:-$(seq -s ' ' 1.00 0.02 1.20)} \
  python3 - "$repo/build-bench/bin/runway" "$work" <<'PY'
import os, statistics, sys, time

runway, work = sys.argv[1], sys.argv[2]
end_file = os.path.join(work, "end")
env = dict(os.environ, RUNWAY_DRIVE_C=os.path.join(work, "hd"),
           RUNWAY_DRIVE_D=os.path.join(work, "disc"), BENCH_END=end_file)

def measured(argv, life=5):
    # posix_spawn and wait4: the figures are those of the spawned process and
    # what it waited for, none of this script's own.
    devnull = os.open(os.devnull, os.O_RDWR)
    actions = [(os.POSIX_SPAWN_DUP2, devnull, fd) for fd in (0, 1, 2)]
    pid = os.posix_spawn(argv[0], argv, dict(env, BENCH_LIFE=str(life)), file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    exited = time.time_ns()
    os.close(devnull)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv[0]} failed: status {status}")
    return (usage.ru_utime + usage.ru_stime) * 1000, usage.ru_maxrss, exited

product_ms, _, _ = measured([os.path.join(work, "disc/DEMO/DEMO.SH")])
print(f"the product alone: cpu {product_ms:.1f} ms")
for run in range(1, int(os.environ["RUNS"]) + 1):
    # GNU time only for the peak memory: its own share of the CPU is a fraction
    # of a millisecond, and a spawn from here would count this script's memory.
    rss_file = os.path.join(work, "rss")
    cpu_ms, _, exited = measured(["/usr/bin/time", "-f", "%M", "-o", rss_file,
                                  runway, "D:\\DEMO", "C", "VGA", "SB"])
    with open(end_file) as f:
        delay_ms = (exited - int(f.read())) / 1e6
    with open(rss_file) as f:
        rss_kib = int(f.read().split()[-1])
    print(f"run {run}: cpu {cpu_ms:.1f} ms with its product, peak RSS {rss_kib} KiB, "
          f"product end to exit {delay_ms:.1f} ms")

delays = []
for life in os.environ["LIVES"].split():
    _, _, exited = measured([runway, "D:\\DEMO", "C", "VGA", "SB"], life)
    with open(end_file) as f:
        delays.append((exited - int(f.read())) / 1e6)
    print(f"product life {life} s: product end to exit {delays[-1]:.1f} ms")
print(f"product end to exit over {len(delays)} lives: min {min(delays):.1f} ms, "
      f"median {statistics.median(delays):.1f} ms, max {max(delays):.1f} ms")
PY
