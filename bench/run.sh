#!/usr/bin/env bash
# Measures whole runs of runway on an optimised build without sanitizers,
# each beside its floor in the same run, rounds interleaved:
#
# 1. CPU: a product (a shell script) that lives 5 s; the CPU time of the run
#    (the rusage of runway and the product it waited for) beside that of the
#    product started directly, and of a bare C launcher that starts it, also
#    with the durable work of such a run (its backups and put-backs synced).
# 2. Timing and memory: a small C product that notes when it starts and ends,
#    living 1.00 to 1.20 s, started by runway and by the bare launcher, which
#    sleeps the same fixed 2000 ms pause and 2500 ms delay, spawns the product
#    and waits for it: the start-up overhead (the launcher's start to the
#    product's start, less the fixed pauses), the delay from the product's end
#    to the launcher's exit, and the peak RSS (the largest of the launcher and
#    its product; the product is the smaller), as min / median / max.
# 3. A settings script of many keys on a 30 KB WIN.INI: the cost per key of
#    the whole script in a run (from its first key to the product's start,
#    which puts the held writes in place); the same keys through the profile
#    calls in one process beside one write of the final file, with keys per
#    second (bench/script_keys --calls, in TMPDIR's file system, 10,000 keys on
#    a 35 KB file); the INI engine's share, and (with strace) the system calls
#    per key.
#
# The figures print as rows of the benches' shared table (figure, runway,
# floor, ratio, Wine, goal), with the load average and TMPDIR's file system.
# RUNS (default 3) sets the rounds of part 1; LIVES (seconds, blank-separated)
# the product lives of part 2; FLOOR_EVERY (default 1) how often part 2 runs
# the floor (every Nth life); KEYS (default 300) the keys of part 3's run and
# CALL_KEYS (default 10000) those through the calls; PARTS (default "1 2 3")
# which parts run; JOBS the build's parallel jobs.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
[ -x /usr/bin/time ] || { echo "bench needs GNU time (Debian package: time)"; exit 1; }
cc="${CC:-cc}"
cmake -S "$repo" -B "$repo/build-bench" -DCMAKE_BUILD_TYPE=Release \
  -DRUNWAY_TESTS=OFF -DRUNWAY_SANITIZE=OFF -DRUNWAY_BENCH=ON >/dev/null
cmake --build "$repo/build-bench" --target runway script_keys -j "${JOBS:-6}" >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/runway-bench.XXXXXX")"
trap '[ -n "${BENCH_KEEP:-}" ] || rm -rf "$work"' EXIT
cp -R "$repo/examples/hd" "$work/hd"
cp -R "$repo/examples/hd" "$work/hd-floor"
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
# The floor: a bare launcher that sleeps runway's fixed pause and delay,
# spawns the product and waits for it. With BENCH_DURABLE (a hard drive's
# root) it also does the durable work of a run of the sample disc, each step
# as the plainest code does it: the three INI files backed up before the
# product (written, synced, renamed, the directory synced), put back after it
# the same way, and the backups removed (the directory synced each time).
cat >"$work/floor.c" <<'C'
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
extern char** environ;
static const char* names[] = {"WIN.INI", "SYSTEM.INI", "CVNWIN.INI"};
static char data[1 << 16];
static int sync_dir(const char* dir) {
  int fd = open(dir, O_RDONLY | O_DIRECTORY);
  int bad = fd < 0 || fsync(fd) != 0;
  if (fd >= 0) close(fd);
  return bad;
}
/* from/name to to/name, durably */
static int replace(const char* from, const char* to, const char* name) {
  char src[4096], tmp[4096], dst[4096];
  snprintf(src, sizeof src, "%s/%s", from, name);
  snprintf(tmp, sizeof tmp, "%s/%s.new", to, name);
  snprintf(dst, sizeof dst, "%s/%s", to, name);
  ssize_t n = 0;
  int in = open(src, O_RDONLY);
  if (in >= 0) {
    n = read(in, data, sizeof data);
    close(in);
  }
  int out = open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || n < 0 || write(out, data, (size_t)n) != n || fsync(out) != 0) return 1;
  if (close(out) != 0 || rename(tmp, dst) != 0) return 1;
  return sync_dir(to);
}
int main(int argc, char** argv) {
  (void)argc;
  const char* hd = getenv("BENCH_DURABLE");
  char win[4096], keep[4096];
  if (hd) {
    snprintf(win, sizeof win, "%s/WINDOWS", hd);
    snprintf(keep, sizeof keep, "%s/LNCHTMP", hd);
  }
  struct timespec pause = {2, 0}, delay = {2, 500000000L};
  while (nanosleep(&pause, &pause) != 0) {
  }
  for (int i = 0; hd && i < 3; ++i)
    if (replace(win, keep, names[i])) return 1;
  while (nanosleep(&delay, &delay) != 0) {
  }
  pid_t pid;
  int status;
  if (posix_spawn(&pid, argv[1], 0, 0, argv + 1, environ) != 0) return 1;
  if (waitpid(pid, &status, 0) != pid) return 1;
  for (int i = 0; hd && i < 3; ++i)
    if (replace(keep, win, names[i])) return 1;
  for (int i = 0; hd && i < 3; ++i) {
    char bak[4096];
    snprintf(bak, sizeof bak, "%s/%s", keep, names[i]);
    if (unlink(bak) != 0 || sync_dir(keep)) return 1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
C
"$cc" -O2 -o "$work/stamp" "$work/stamp.c"
"$cc" -O2 -o "$work/floor" "$work/floor.c"
cp "$repo/build-bench/bin/script_keys" "$work/script_keys"

RUNS=${RUNS:-3} LIVES=${LIVES:-"1.00 1.025 1.05 1.075 1.10 1.125 1.15 1.175 1.20"} \
  FLOOR_EVERY=${FLOOR_EVERY:-1} KEYS=${KEYS:-300} CALL_KEYS=${CALL_KEYS:-10000} \
  PARTS=${PARTS:-"1 2 3"} python3 - "$repo/build-bench/bin/runway" "$work" <<'PY'
import json, os, shutil, statistics, subprocess, sys, time

runway, work = sys.argv[1], sys.argv[2]
floor = os.path.join(work, "floor")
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

def spread(values, unit="ms", digits=1):
    if len(values) == 1:
        return f"{values[0]:.{digits}f} {unit}"
    return (f"{min(values):.{digits}f} / {statistics.median(values):.{digits}f} / "
            f"{max(values):.{digits}f} {unit}")

def row(figure, ours, floor_text="", ratio="", wine="", goal=""):
    print(f"| {figure} | {ours} | {floor_text} | {ratio} | {wine} | {goal} |")

def where():
    load = " ".join(f"{x:.2f}" for x in os.getloadavg())
    fs = subprocess.run(["df", "--output=fstype", work], capture_output=True,
                        text=True).stdout.split()[-1]
    print(f"load average: {load}; file system: {fs} ({os.path.dirname(work)})")

ARGS = ["D:\\DEMO", "C", "VGA", "SB"]
parts = os.environ["PARTS"].split()
where()

# --- 1. CPU: runway, the product alone and the bare launcher, in turn ---
env = drives("hd", "disc")
product = os.path.join(work, "disc/DEMO/DEMO.SH")
if "1" in parts:
    alone, ours, bare, durable, delays = [], [], [], [], []
    durable_env = dict(env, BENCH_DURABLE=os.path.join(work, "hd-floor"))
    rss, rss_file = {"runway": [], "floor": []}, os.path.join(work, "rss")
    shutil.copytree(os.path.join(work, "disc"), os.path.join(work, "rss-disc"))
    stamp_product = os.path.join(work, "rss-disc/DEMO/DEMO.SH")
    shutil.copy(os.path.join(work, "stamp"), stamp_product)
    rss_env = dict(drives("hd", "rss-disc"), BENCH_LIFE_MS="0")
    for run in range(int(os.environ["RUNS"])):
        alone.append(measured([product], env)[0])
        bare.append(measured([floor, product], env)[0])
        durable.append(measured([floor, product], durable_env)[0])
        cpu_ms, _, exited = measured([runway] + ARGS, env)
        ours.append(cpu_ms)
        with open(end_file) as f:
            delays.append((exited - int(f.read())) / 1e6)
        print(f"round {run + 1}: cpu of the product alone {alone[-1]:.2f} ms, with the bare "
              f"launcher {bare[-1]:.2f} ms, with runway {cpu_ms:.2f} ms "
              f"({cpu_ms / alone[-1]:.2f}x); runway's product end to exit {delays[-1]:.1f} ms")
        # Peak memory through GNU time, which forks from a small process (a
        # spawn from here would count this script's memory), with the small
        # C product, so that the largest of the two is the launcher.
        for who, argv in (("runway", [runway] + ARGS), ("floor", [floor, stamp_product])):
            measured(["/usr/bin/time", "-f", "%M", "-o", rss_file] + argv, rss_env)
            with open(rss_file) as f:
                rss[who].append(int(f.read().split()[-1]))
        print(f"  peak RSS: runway {rss['runway'][-1]} KiB, the bare launcher "
              f"{rss['floor'][-1]} KiB")
    ratios = [o / a for o, a in zip(ours, alone)]
    row("CPU of a run, 5 s shell product (min / median / max)", spread(ours, digits=2),
        spread(alone, digits=2) + " (the product alone)",
        f"{statistics.median(ratios):.2f}x ({min(ratios):.2f} to {max(ratios):.2f})", "",
        "at most 2.5x")
    row("CPU of the bare launcher with the same product", "",
        spread(bare, digits=2), f"{statistics.median(bare) / statistics.median(alone):.2f}x",
        "", "")
    row("CPU of the bare launcher with the same product and a run's durable work "
        "(3 backups, 3 put-backs, 3 removals: 15 fsync)", "", spread(durable, digits=2),
        f"{statistics.median(durable) / statistics.median(alone):.2f}x", "", "")
    over_durable = [o / d for o, d in zip(ours, durable)]
    row("CPU of a run beside the bare launcher with the same durable work", spread(ours, digits=2),
        spread(durable, digits=2),
        f"{statistics.median(over_durable):.2f}x ({min(over_durable):.2f} to "
        f"{max(over_durable):.2f})", "", "")
    row("peak RSS (the launcher; its C product is smaller)", spread(rss["runway"], "KiB", 0),
        spread(rss["floor"], "KiB", 0) + " (the bare launcher)",
        f"{statistics.median(rss['runway']) / statistics.median(rss['floor']):.1f}x", "",
        "under 3072 KiB")

# --- 2. Start-up, the end of the run and memory, over product lives ---
shutil.copy(os.path.join(work, "stamp"), product)
FIXED_MS = 2000 + 2500
LIMIT_MS = 200 + 5  # the watch looks every 200 ms; what runway adds after it is the rest
figures = {"runway": [], "floor": []}
lives = os.environ["LIVES"].split() if "2" in parts else []
every = int(os.environ["FLOOR_EVERY"])
for n, life in enumerate(lives):
    env = dict(drives("hd", "disc"), BENCH_LIFE_MS=str(round(float(life) * 1000)))
    for who, argv in (("runway", [runway] + ARGS), ("floor", [floor, product])):
        if who == "floor" and n % every != 0:
            continue
        cpu_ms, started, exited = measured(argv, env)
        with open(stamps) as f:
            product_start, product_end = map(int, f.read().split())
        figures[who].append(((product_start - started) / 1e6 - FIXED_MS,
                             (exited - product_end) / 1e6))
    r, fl = figures["runway"][-1], figures["floor"][-1]
    print(f"life {float(life):.3f} s: start-up adds {r[0]:.2f} ms (floor {fl[0]:.2f}), "
          f"product end to exit {r[1]:.1f} ms (floor {fl[1]:.2f})")
if lives:
    ours, base = figures["runway"], figures["floor"]
    n, nf = len(ours), len(base)
    col = lambda rows, i: [x[i] for x in rows]
    med = lambda rows, i: statistics.median(col(rows, i))
    over = [d for d in col(ours, 1) if d > LIMIT_MS]
    row(f"start-up over the fixed pauses ({n} runs; floor {nf})", spread(col(ours, 0), digits=2),
        spread(col(base, 0), digits=2), f"{med(ours, 0) / med(base, 0):.1f}x",
        "", f"at most floor + 3 ms (median over by {med(ours, 0) - med(base, 0):.2f} ms)")
    row(f"product end to exit ({n} runs; floor {nf})", spread(col(ours, 1)),
        spread(col(base, 1), digits=2), "", "",
        f"at most {LIMIT_MS} ms in every run: {len(over)} of {n} over")
    if over:
        print("runs over the poll plus 5 ms: " + ", ".join(f"{d:.1f}" for d in over) + " ms")
    where()

# --- 3. A settings script of many keys on a 30 KB WIN.INI ---
if "3" not in parts:
    sys.exit(0)
keys = int(os.environ["KEYS"])
def ini_line(s, k):
    return f"Setting{k:02d}=value {s * 100 + k} of a thirty kilobyte file"
def ini_file(sections):
    return "".join(f"[Section{s:02d}]\r\n" + "".join(ini_line(s, k) + "\r\n" for k in range(25))
                   for s in range(sections))
big = ini_file(25)
# Half the keys change existing ones, half are new; spread over the sections.
def mod_text_of(count, sections):
    mod_lines, last_section = [], None
    for i in range(count):
        s = (i * 7) % sections
        if s != last_section:
            mod_lines.append(f"[Section{s:02d}]")
            last_section = s
        name = f"Setting{i % 25:02d}" if i % 2 == 0 else f"Added{i:05d}"
        mod_lines.append(f"{name}=changed {i}")
    return "\r\n".join(mod_lines) + "\r\n"
mod = mod_text_of(keys, 25)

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
row(f"settings script in a run, {keys} keys on a {len(big) // 1024} KB WIN.INI, a key",
    f"{per_key_us:.1f} us", "", "", "", "")
row("the INI engine's share of a key (in memory)", f"{engine_us:.1f} us", "", "", "", "")
# The long script through the calls, on a 35 KB file.
call_keys = int(os.environ["CALL_KEYS"])
for name, text in (("calls.ini", ini_file(29)), ("calls.mod", mod_text_of(call_keys, 29))):
    with open(os.path.join(work, name), "w", newline="") as f:
        f.write(text)
print(subprocess.check_output(
    [os.path.join(work, "script_keys"), "--calls", os.path.join(work, "calls.ini"),
     os.path.join(work, "calls.mod"), "5", work]).decode().strip())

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
where()
PY
