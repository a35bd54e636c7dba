#!/usr/bin/env bash
# Keeps the seams of DESIGN in place: launcher/, settings/ and probe/ reach the
# machine only through host/; probe/ shares nothing of runway but DOS services;
# host/owl.* stands on host/win.h alone.
set -u
cd "$(dirname "$0")/.."
status=0
fail() { echo "layering: $1"; status=1; }

machine='#include *<(unistd|fcntl|dirent|termios|poll|signal|spawn|pthread)\.h>|#include *<sys/|#include *<filesystem>'
hits=$(grep -rnE "$machine" launcher settings probe host/owl.h host/owl.cpp 2>/dev/null)
[ -z "$hits" ] || fail "machine headers outside host/posix, host/sim and the DOS layer:
$hits"

hits=$(grep -rnE '#include *"(launcher|settings)/|#include *"host/(win|owl|platform)\.h"' probe 2>/dev/null)
[ -z "$hits" ] || fail "probe/ includes runway's code or the Windows layer:
$hits"

hits=$(grep -nE '#include *"' host/owl.h host/owl.cpp | grep -vE '"host/(owl|win)\.h"')
[ -z "$hits" ] || fail "host/owl.* includes more than host/win.h:
$hits"

hits=$(grep -rnE '#include *"(launcher|settings)/' host 2>/dev/null)
[ -z "$hits" ] || fail "host/ includes launcher or settings code:
$hits"

hits=$(grep -rnE '\bthrow\b|\btry *\{' launcher settings probe 2>/dev/null)
[ -z "$hits" ] || fail "exceptions in launcher/, settings/ or probe/:
$hits"
exit $status
