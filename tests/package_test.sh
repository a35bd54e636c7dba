#!/usr/bin/env bash
# Builds the release build's Debian package, installs it into a scratch root
# and runs the installed programs: --help, --version, the manual pages and one
# real run of the installed sample disc with the installed runway.
# Arguments: the source directory, a build directory of its own, and the
# sanitizer build's directory (whose cpack must refuse to package it).
set -euo pipefail
src="$1"
build="$2"
sanitized="$3"
jobs=$(nproc 2>/dev/null || echo 2)
fail() { echo "package: $*" >&2; exit 1; }

for tool in dpkg-deb cpack readelf; do
  command -v "$tool" >/dev/null || fail "$tool is missing (.ci/run installs it)"
done

cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRUNWAY_TESTS=OFF -DRUNWAY_SANITIZE=OFF \
  >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null 2>&1) || fail "cpack failed"
debs=("$build"/runway_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single package: ${debs[*]}"
deb="${debs[0]}"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/runway-package.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

# A sanitizer build's programs would need the sanitizer runtimes installed.
if (cd "$sanitized" && cpack -G DEB -B "$scratch/refused") >"$scratch/refused.log" 2>&1; then
  fail "cpack packaged a sanitizer build"
fi
grep -q "package a release build" "$scratch/refused.log" || fail "refusal does not say why"

version=$(sed -n 's/^project(runway VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ "$(dpkg-deb -f "$deb" Package)" = runway ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "no dependency on libc6"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
bin="$root/usr/bin"
for program in runway hostchk; do
  [ -x "$bin/$program" ] || fail "$program not installed"
  if grep -q __asan_init "$bin/$program"; then fail "$program is a sanitizer build"; fi
  # Stripped, and with the C++ runtime linked in.
  if readelf -S "$bin/$program" | grep -q '\.symtab'; then fail "$program is not stripped"; fi
  if readelf -d "$bin/$program" | grep -Eq 'NEEDED.*(libstdc\+\+|libgcc_s)'; then
    fail "$program loads the C++ runtime: $(readelf -d "$bin/$program" | grep NEEDED)"
  fi
done
# The CD image module, where runway looks for it, without the C++ runtime.
module="$root/usr/lib/runway/runway-cdimage.so"
[ -f "$module" ] || fail "runway-cdimage.so not installed in /usr/lib/runway"
if readelf -d "$module" | grep -Eq 'NEEDED.*(libstdc\+\+|libgcc_s)'; then
  fail "runway-cdimage.so loads the C++ runtime: $(readelf -d "$module" | grep NEEDED)"
fi
if readelf -d "$bin/runway" | grep -Eq 'NEEDED.*(cdio|iso9660|fuse)'; then
  fail "runway loads the image libraries itself: $(readelf -d "$bin/runway" | grep NEEDED)"
fi
# Wine mode's helper inside Wine lies beside runway, where runway looks for it.
if command -v x86_64-w64-mingw32-gcc >/dev/null; then
  [ -f "$bin/runway-agent.exe" ] || fail "runway-agent.exe not installed beside runway"
  [ "$(head -c 2 "$bin/runway-agent.exe")" = MZ ] || fail "runway-agent.exe is no Windows program"
fi
copyright="$root/usr/share/doc/runway/copyright"
[ -s "$copyright" ] || fail "no $copyright"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$copyright" || fail "the copyright file is not in the machine-readable format"

# --help and --version: standard output only, exit status 0.
expect_out() {  # program argument expected-first-line
  local out err status=0
  out=$("$bin/$1" "$2" 2>"$scratch/err" </dev/null) || status=$?
  [ "$status" -eq 0 ] || fail "$1 $2: exit status $status"
  [ ! -s "$scratch/err" ] || fail "$1 $2 wrote to standard error: $(cat "$scratch/err")"
  [ "$(head -n 1 <<<"$out")" = "$3" ] || fail "$1 $2: first line \"$(head -n 1 <<<"$out")\""
  printf '%s\n' "$out" >"$scratch/$1$2"
}
expect_out runway --version "runway $version"
expect_out hostchk --version "hostchk $version"
expect_out runway --help "Usage: runway CD HD [GRAPHICS [SOUND]]"
expect_out hostchk --help "Usage: hostchk d"

# Every setting of the host contract, in the help and in the manual page.
settings=(RUNWAY_DRIVE_ RUNWAY_WINDIR RUNWAY_WINEPREFIX RUNWAY_RUNNER RUNWAY_ANSWERS
  RUNWAY_BOX_HOLD_MS RUNWAY_TRACE)
man1="$root/usr/share/man/man1"
for page in runway hostchk; do
  [ -f "$man1/$page.1.gz" ] || fail "no manual page $page.1.gz"
  gzip -dc "$man1/$page.1.gz" >"$scratch/$page.1"
  grep -q "^\.TH ${page^^} 1 " "$scratch/$page.1" || fail "$page.1 is not a section 1 page"
  if command -v groff >/dev/null; then
    warnings=$(groff -man -Tutf8 -ww -z "$scratch/$page.1" 2>&1)
    [ -z "$warnings" ] || fail "$page.1: $warnings"
  fi
done
for setting in "${settings[@]}"; do
  grep -q "$setting" "$scratch/runway--help" || fail "runway --help lacks $setting"
  grep -q "$setting" "$scratch/runway.1" || fail "runway.1 lacks $setting"
done
for page in runway hostchk; do
  for section in ARGUMENTS ENVIRONMENT FILES EXAMPLES; do
    grep -q "^\.SH $section" "$scratch/$page.1" || fail "$page.1 has no $section"
  done
done
grep -q RUNWAY_DRIVE_ "$scratch/hostchk--help" || fail "hostchk --help lacks RUNWAY_DRIVE_"

# The disc author's reference, in section 5, with the record's offsets, the
# script's columns, the presence file and the worked example.
man5="$root/usr/share/man/man5/runway-disc.5.gz"
[ -f "$man5" ] || fail "no manual page runway-disc.5.gz"
gzip -dc "$man5" >"$scratch/runway-disc.5"
grep -q '^\.TH RUNWAY-DISC 5 ' "$scratch/runway-disc.5" || fail "runway-disc.5 is not a section 5 page"
if command -v groff >/dev/null; then
  warnings=$(groff -t -man -Tutf8 -ww -z "$scratch/runway-disc.5" 2>&1)
  [ -z "$warnings" ] || fail "runway-disc.5: $warnings"
fi
for part in '^42	13	WorkDirName' '^55	10	ScriptSubdir' '^9\\-21	INI name' \
  'LNCHTMP\\eSCRIPTS\\eCVNWIN.INI' '^\.SH EXAMPLE' 'play.sSBC'; do
  grep -q "$part" "$scratch/runway-disc.5" || fail "runway-disc.5 lacks $part"
done
grep -q 'runway\\-disc (5)' "$scratch/runway.1" || fail "runway.1 does not point to runway-disc(5)"

# One real run of the installed sample disc by the installed runway.
share="$root/usr/share/runway/examples"
cp -R "$share/hd" "$scratch/hd"
cp -R "$share/hd" "$scratch/hd-before"
status=0
env -i PATH="$PATH" RUNWAY_DRIVE_C="$scratch/hd" RUNWAY_DRIVE_D="$share/disc" \
  RUNWAY_TRACE="$scratch/trace.jsonl" "$bin/runway" 'D:\DEMO' C VGA SB \
  </dev/null >"$scratch/run.out" 2>"$scratch/run.err" || status=$?
[ "$status" -eq 0 ] || fail "the sample run ended with status $status: $(cat "$scratch/run.err")"
grep -q '\[product\] started as: .*/DEMO.SH C gVGA sSB' "$scratch/run.out" \
  || fail "the product did not run: $(cat "$scratch/run.out")"
grep -q '"call":"WinExec".*"result":\(3[3-9]\|[4-9][0-9]\|[1-9][0-9][0-9]\)' "$scratch/trace.jsonl" \
  || fail "no successful WinExec traced"
grep -q '"call":"ExitWindows"' "$scratch/trace.jsonl" || fail "the session did not end"
for ini in WIN.INI SYSTEM.INI; do
  cmp -s "$scratch/hd-before/WINDOWS/$ini" "$scratch/hd/WINDOWS/$ini" || fail "$ini not put back"
done
leftovers=$(find "$scratch/hd/LNCHTMP" -type f ! -name .keep)
[ -z "$leftovers" ] || fail "backups left: $leftovers"

# A preview by the installed runway changes nothing and names the command.
cp -R "$scratch/hd" "$scratch/hd-after-run"
out=$(env -i PATH="$PATH" RUNWAY_DRIVE_C="$scratch/hd" RUNWAY_DRIVE_D="$share/disc" \
  "$bin/runway" --preview 'D:\DEMO' C VGA SB </dev/null 2>/dev/null) || fail "--preview failed"
grep -q '^  D:\\DEMO\\DEMO.SH C gVGA sSB$' <<<"$out" || fail "--preview names no command: $out"
diff -r "$scratch/hd-after-run" "$scratch/hd" >/dev/null || fail "--preview changed the hard drive"

# The installed sample disc passes the installed check, which changes nothing.
out=$(env -i PATH="$PATH" RUNWAY_DRIVE_C="$scratch/hd" RUNWAY_DRIVE_D="$share/disc" \
  "$bin/runway" --check 'D:\DEMO' C VGA SB </dev/null 2>&1) || fail "--check failed: $out"
grep -q '^No problem found' <<<"$out" || fail "--check of the sample: $out"
diff -r "$scratch/hd-after-run" "$scratch/hd" >/dev/null || fail "--check changed the hard drive"

# The installed hostchk against the installed hard drive.
status=0
env -i RUNWAY_DRIVE_C="$scratch/hd" RUNWAY_DOS_PATH='C:\DOS;C:\WINDOWS' "$bin/hostchk" C </dev/null \
  >/dev/null 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "hostchk ended with status $status"
[ "$(cat "$scratch/hd/LNCHTMP/cvnwin.yes")" = $'C:\\WINDOWS\r' ] || fail "hostchk's marker"
echo "package: $(basename "$deb") installs and runs"
