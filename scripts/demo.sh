#!/usr/bin/env bash
# Builds runway and runs it on the sample disc in examples/: the CD is
# examples/disc (only read), the hard drive a scratch copy of examples/hd.
# Act 1 is a whole run; act 2 kills runway while its product runs and shows
# the next start putting the saved INI files back.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
jobs=$(nproc 2>/dev/null || echo 2)

echo "== Building runway (build-demo: no tests, so no GoogleTest needed)"
cmake -S "$repo" -B "$repo/build-demo" -DCMAKE_BUILD_TYPE=Debug -DRUNWAY_TESTS=OFF \
  -DRUNWAY_SANITIZE=ON >/dev/null
cmake --build "$repo/build-demo" --target runway -j "$jobs" >/dev/null
runway="$repo/build-demo/bin/runway"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/runway-demo.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
cp -R "$repo/examples/hd" "$scratch/original"

# runway with drive C on a hard drive of the scratch area and D on the disc.
run_runway() {  # hard-drive product-snapshot-dir [VAR=value ...]
  local hd="$1" snap="$2"
  shift 2
  env RUNWAY_DRIVE_C="$scratch/$hd" RUNWAY_DRIVE_D="$repo/examples/disc" \
    DEMO_SNAPSHOT="$scratch/$snap" "$@" "$runway" 'D:\DEMO' C VGA SB </dev/null
}

show_ini_diff() {  # label-after before-dir after-dir
  for ini in WIN.INI SYSTEM.INI; do
    diff -u --label "$ini before" --label "$ini $1" \
      <(tr -d '\r' <"$2/$ini") <(tr -d '\r' <"$3/$ini") || true
  done
}

# The whole hard drive against the original; the one difference a run leaves
# is explained.
compare_drive() {  # hard-drive
  echo "   diff -r original-hard-drive hard-drive-now:"
  local out status=0
  out=$(diff -r "$scratch/original" "$scratch/$1") || status=$?
  if [ "$status" -eq 0 ]; then
    echo "   (no difference)"
  else
    sed "s|$scratch/||g; s/^/     /" <<<"$out"
  fi
  local expected="Only in $scratch/$1/WINDOWS: CVNWIN.INI"
  if [ "$out" = "$expected" ]; then
    echo "   The one added file is the settings script's copy: the script is saved into"
    echo "   C:\\LNCHTMP with the INI backups, and the restore puts every file of"
    echo "   C:\\LNCHTMP back into the Windows directory, the script's copy included."
    echo "   WIN.INI, SYSTEM.INI and the rest of the drive are back byte for byte."
    return 0
  fi
  echo "   UNEXPECTED: the drive differs in more than C:\\WINDOWS\\CVNWIN.INI"
  return 1
}

echo
echo "== Act 1: runway D:\\DEMO C VGA SB"
echo "   drive C: a scratch copy of examples/hd   drive D: examples/disc"
echo
cp -R "$scratch/original" "$scratch/hd1"
mkdir "$scratch/during1"
status=0
run_runway hd1 during1 RUNWAY_TRACE="$scratch/trace.jsonl" || status=$?
echo
echo "== runway ended with status $status"
echo
echo "== What the settings script changed while the product ran"
show_ini_diff "while the product ran" "$scratch/original/WINDOWS" "$scratch/during1"
echo
echo "== After the run"
echo "   calls traced: $(wc -l <"$scratch/trace.jsonl") (WinExec: $(grep -c '"call":"WinExec"' \
  "$scratch/trace.jsonl"))"
ok=1
[ "$status" -eq 0 ] || ok=0
compare_drive hd1 || ok=0

echo
echo "== Act 2: the same run, killed (SIGKILL) while the product runs"
echo
cp -R "$scratch/original" "$scratch/hd2"
mkdir "$scratch/during2"
# Started directly, not through run_runway, so that $! is runway's own pid.
env RUNWAY_DRIVE_C="$scratch/hd2" RUNWAY_DRIVE_D="$repo/examples/disc" \
  DEMO_SNAPSHOT="$scratch/during2" "$runway" 'D:\DEMO' C VGA SB \
  </dev/null >"$scratch/act2.out" 2>&1 &
pid=$!
# The product copies the edited INI files as soon as it has started.
for _ in $(seq 1 200); do
  [ -f "$scratch/during2/SYSTEM.INI" ] && break
  sleep 0.05
done
# The shell's own "Killed" notice is not part of the show.
{
  kill -9 "$pid"
  wait "$pid"
} 2>/dev/null || true
# The product is in a process group of its own and lives on to its end.
for _ in $(seq 1 200); do
  grep -q '\[product\] ends' "$scratch/act2.out" && break
  sleep 0.05
done
sed 's/^/   | /' "$scratch/act2.out"
echo "   runway (pid $pid) killed while the product ran; the product has ended."
echo
echo "== Left behind: the edited INI files and the saved copies"
show_ini_diff "after the killed run" "$scratch/original/WINDOWS" "$scratch/hd2/WINDOWS"
echo "   C:\\LNCHTMP holds: $(cd "$scratch/hd2/LNCHTMP" && ls | tr '\n' ' ')"
echo
echo "== The next start, the recovery question answered yes (RUNWAY_ANSWERS=yes)"
echo
mkdir "$scratch/during3"
status=0
run_runway hd2 during3 RUNWAY_ANSWERS=yes || status=$?
echo
echo "== runway ended with status $status"
[ "$status" -eq 0 ] || ok=0
compare_drive hd2 || ok=0
[ "$ok" -eq 1 ]
