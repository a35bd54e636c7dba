#!/usr/bin/env bash
# Measures whole runs of runway on an optimised build without sanitizers:
#
# 1. CPU and memory: a product (a shell script) that lives 5 s; the CPU time of
#    the run to the microsecond (the rusage of runway and the product it
#    waited for) beside that of the product started directly, and runway's
#    peak memory (GNU time, in a run of its own).
# 2. Timing: a small C product that notes when it starts and ends, living
#    1.00 to 1.20 s: the start-up overhead (runway's start to the product's
#    start, less the fixed 2000 ms pause and 2500 ms delay) and the delay from
#    the product's end to runway's exit, as min / median / max.
# 3. A settings script of many keys on a 30 KB WIN.INI: the cost per key of
#    the whole script in a run (from its first key to the product's start,
#    which puts the held writes in place), the same keys through the profile
#    calls in one process beside one write of the final file, with keys per
#    second (bench/script_keys.cpp --calls, in TMPDIR's file system), the INI
#    engine's share, and (with strace) the system calls per key.
#
# RUNS (default 3) sets the runs of part 1; LIVES (seconds, blank-separated)
# the product lives of part 2; KEYS (default 300) the keys of part 3; PARTS
# (default "1 2 3") which parts run.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
[ -x /usr/bin/time ] || { echo "bench needs GNU time (Debian package: time)"; exit 1; }
cc="${CC:-cc}"
cxx="${CXX:-c++}"
cmake -S "$repo" -B "$repo/build-bench" -DCMAKE_BUILD_TYPE=Release \
  -DRUNWAY_TESTS=OFF -DRUNWAY_SANITIZE=OFF >/dev/null
cmake --build "$repo/build-bench" --target runway -j "$(nproc)" >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/runway-bench.XXXXXX")"
trap '[ -n "${BENCH_KEEP:-}" ] || rm -rf "$work"' EXIT
cp -R "$repo/examples/hd" "$work/hd"
cp -R "$repo/examples/disc" "$work/disc"
# The sample product, made to live 5 s and to note when it ends.
cat >"$work/disc/DEMO/DEMO.SH" <<'SH'
#!/bin/sh
sleep 5
date +%s%N > "$BENCH_END"
SH
chmod +x "$work/disc/DEMO/DEMO.SH"

# The timing product: its start and end on the realtime clock, as precise as
# the clock, written once it ends.
cat >"$work/stamp.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
static long long now(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}
int main(void) {
  long long start = now();
  long ms = atol(getenv("BENCH_LIFE_MS"));
  struct timespec life = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&life, &life) != 0) {
  }
  long long end = now();
  FILE* f = fopen(getenv("BENCH_STAMPS"), "w");
  fprintf(f, "%lld %lld\n", start, end);
  return fclose(f) != 0;
}
C
"$cc" -O2 -o "$work/stamp" "$work/stamp.c"
"$cxx" -O2 -std=c++20 -I"$repo" -o "$work/script_keys" "$repo/bench/script_keys.cpp" \
  -Wl,--start-group "$repo"/build-bench/libhost{win,dos,platform,profile}.a -Wl,--end-group

RUNS=${RUNS:-3} LIVES=${LIVES:-"1.00 1.025 1.05 1.075 1.10 1.125 1.15 1.175 1.20"} \
  KEYS=${KEYS:-300} PARTS=${PARTS:-"1 2 3"} python3 - "$repo/build-bench/bin/runway" "$work" <<'PY'
import json, os, shutil, statistics, subprocess, sys, time

runway, work = sys.argv[1], sys.argv[2]
end_file = os.path.join(work, "end")
stamps = os.path.join(work, "stamps")
base_env = dict(os.environ, BENCH_END=end_file, BENCH_STAMPS=stamps)

def drives(hd, disc):
    return dict(base_env, RUNWAY_DRIVE_C=os.path.join(work, hd),
                RUNWAY_DRIVE_D=os.path.join(work, disc))

def measured(argv, env):
    # posix_spawn and wait4: the figures are those of the spawned process and
    # what it waited for, none of this script's own.
    devnull = os.open(os.devnull, os.O_RDWR)
    actions = [(os.POSIX_SPAWN_DUP2, devnull, fd) for fd in (0, 1, 2)]
    started = time.time_ns()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    exited = time.time_ns()
    os.close(devnull)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv[0]} failed: status {status}")
    return (usage.ru_utime + usage.ru_stime) * 1000, started, exited

def spread(values):
    return (f"min {min(values):.1f}, median {statistics.median(values):.1f}, "
            f"max {max(values):.1f} ms")

ARGS = ["D:\\DEMO", "C", "VGA", "SB"]
parts = os.environ["PARTS"].split()

# --- 1. CPU and memory ---
env = drives("hd", "disc")
if "1" in parts:
    alone = [measured([os.path.join(work, "disc/DEMO/DEMO.SH")], env)[0]
             for _ in range(int(os.environ["RUNS"]))]
    product_ms = statistics.median(alone)
    print(f"the product alone: cpu {spread(alone)}")
ratios = []
for run in range(1, int(os.environ["RUNS"]) + 1 if "1" in parts else 1):
    cpu_ms, _, exited = measured([runway] + ARGS, env)
    with open(end_file) as f:
        delay_ms = (exited - int(f.read())) / 1e6
    ratios.append(cpu_ms / product_ms)
    print(f"run {run}: cpu {cpu_ms:.1f} ms with its product ({ratios[-1]:.2f}x the product "
          f"alone), product end to exit {delay_ms:.1f} ms")
if ratios:
    print(f"cpu of a run over the product alone: min {min(ratios):.2f}x, "
          f"median {statistics.median(ratios):.2f}x, max {max(ratios):.2f}x")
    # GNU time only for the peak memory, in a run of its own: its CPU is not
    # runway's, and a spawn from here would count this script's memory.
    rss_file = os.path.join(work, "rss")
    measured(["/usr/bin/time", "-f", "%M", "-o", rss_file, runway] + ARGS, env)
    with open(rss_file) as f:
        print(f"peak RSS of runway: {int(f.read().split()[-1])} KiB")

# --- 2. Start-up overhead and the end of the run, over product lives ---
shutil.copy(os.path.join(work, "stamp"), os.path.join(work, "disc/DEMO/DEMO.SH"))
FIXED_MS = 2000 + 2500
overheads, delays, phases = [], [], []
phase_trace = os.path.join(work, "phases.jsonl")
for life in os.environ["LIVES"].split() if "2" in parts else []:
    env = dict(drives("hd", "disc"), BENCH_LIFE_MS=str(round(float(life) * 1000)),
               RUNWAY_TRACE=phase_trace)
    _, started, exited = measured([runway] + ARGS, env)
    with open(stamps) as f:
        product_start, product_end = map(int, f.read().split())
    overhead = (product_start - started) / 1e6 - FIXED_MS
    delay = (exited - product_end) / 1e6
    overheads.append(overhead)
    delays.append(delay)
    # The phases as runway's own clock read them (whole milliseconds).
    with open(phase_trace) as f:
        calls = {}
        for e in map(json.loads, f):
            calls.setdefault(e["call"], []).append(e["t"])
    phases.append((calls["GetPrivateProfileString"][-1],
                   calls["CreateWindow"][0] - calls["GetPrivateProfileString"][-1],
                   calls["KillTimer"][0] - calls["SetTimer"][0],
                   calls["WinExec"][0] - calls["KillTimer"][0]))
    print(f"life {float(life):.3f} s: start-up adds {overhead:.1f} ms, "
          f"product end to exit {delay:.1f} ms; as read by runway: {phases[-1][0]} ms to the "
          f"pause, pause {phases[-1][1]} ms, delay {phases[-1][2]} ms, settings script and "
          f"product start {phases[-1][3]} ms")
if overheads:
    print(f"start-up overhead over {len(overheads)} runs: {spread(overheads)}")
    for i, name in enumerate(["to the pause", "the pause", "the delay",
                              "settings script and product start"]):
        values = [p[i] for p in phases]
        print(f"  {name}, as read by runway: {min(values)} to {max(values)} ms")
    print(f"product end to exit over {len(delays)} runs: {spread(delays)}")
    # The watch looks every 200 ms; what runway adds after it is the rest.
    limit = 200 + 5
    over = [d for d in delays if d > limit]
    print(f"runs whose product end to exit exceeds the poll plus 5 ms ({limit} ms): "
          f"{len(over)} of {len(delays)}" + (f" ({', '.join(f'{d:.1f}' for d in over)} ms)"
                                              if over else ""))

# --- 3. A settings script of many keys on a 30 KB WIN.INI ---
if "3" not in parts:
    sys.exit(0)
keys = int(os.environ["KEYS"])
def ini_line(s, k):
    return f"Setting{k:02d}=value {s * 100 + k} of a thirty kilobyte file"
big = "".join(f"[Section{s:02d}]\r\n" + "".join(ini_line(s, k) + "\r\n" for k in range(25))
              for s in range(25))
# Half the keys change existing ones, half are new; spread over the sections.
mod_lines, last_section = [], None
for i in range(keys):
    s = (i * 7) % 25
    if s != last_section:
        mod_lines.append(f"[Section{s:02d}]")
        last_section = s
    name = f"Setting{i % 25:02d}" if i % 2 == 0 else f"Added{i:03d}"
    mod_lines.append(f"{name}=changed {i}")
mod = "\r\n".join(mod_lines) + "\r\n"

def script_disc(name, mod_text):
    hd, disc = os.path.join(work, name + "-hd"), os.path.join(work, name + "-disc")
    shutil.copytree(os.path.join(work, "hd"), hd)
    shutil.copytree(os.path.join(work, "disc"), disc)
    with open(os.path.join(hd, "WINDOWS/WIN.INI"), "w", newline="") as f:
        f.write(big)
    with open(os.path.join(disc, "LNCHTMP/SCRIPTS/CVNWIN.INI"), "w", newline="") as f:
        f.write("[W] M  I WIN.INI       WIN.INI\r\n")
    with open(os.path.join(disc, "LNCHTMP/SCRIPTS/WIN.INI"), "w", newline="") as f:
        f.write(mod_text)
    return dict(drives(hd, disc), BENCH_LIFE_MS="0")

trace = os.path.join(work, "trace.jsonl")
env = dict(script_disc("keys", mod), RUNWAY_TRACE=trace)
measured([runway] + ARGS, env)
with open(trace) as f:
    writes = [e["t"] for e in map(json.loads, f) 
              if e["call"] == "WritePrivateProfileString" and "WIN.INI" in e["file"]
              and "SYSTEM" not in e["file"]]
if len(writes) != keys:
    sys.exit(f"the script made {len(writes)} writes, not {keys}")
with open(trace) as f:
    exec_at = [e["t"] for e in map(json.loads, f) if e["call"] == "WinExec"][0]
# The trace's clock has whole milliseconds: the span from the first key to the
# product's start, whose trace follows the held writes' replacement.
per_key_us = (exec_at - writes[0]) * 1000 / keys
engine_us = float(subprocess.check_output(
    [os.path.join(work, "script_keys"), os.path.join(work, "keys-hd/WINDOWS/WIN.INI"),
     os.path.join(work, "keys-disc/LNCHTMP/SCRIPTS/WIN.INI"), "20"]).decode())
print(f"settings script of {keys} keys on a {len(big)}-byte WIN.INI: {per_key_us:.1f} us per key "
      f"to the product's start (the INI engine {engine_us:.1f} us)")
print("through the profile calls: " + subprocess.check_output(
    [os.path.join(work, "script_keys"), "--calls", os.path.join(work, "keys-hd/WINDOWS/WIN.INI"),
     os.path.join(work, "keys-disc/LNCHTMP/SCRIPTS/WIN.INI"), "5", work]).decode().strip())

if shutil.which("strace"):
    def calls(name, mod_text):
        env = script_disc(name, mod_text)
        out = os.path.join(work, name + ".strace")
        subprocess.run(["strace", "-f", "-c", "-o", out, runway] + ARGS, env=env, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        counts = {}
        with open(out) as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 5 and parts[-1].isidentifier() and parts[3].isdigit():
                    counts[parts[-1]] = int(parts[3])
        return counts
    with_keys, without = calls("strace-keys", mod), calls("strace-none", "")
    def per_key(names):
        return sum(with_keys.get(n, 0) - without.get(n, 0) for n in names) / keys
    stats = ["stat", "lstat", "newfstatat", "statx", "fstat"]
    print(f"system calls per key: {per_key(['total']):.1f} in all, "
          f"readlink {per_key(['readlink']):.1f}, stat family {per_key(stats):.1f}, "
          f"getdents {per_key(['getdents64']):.1f}, openat {per_key(['openat']):.1f}")
else:
    print("strace is not installed: no system call counts")
PY
