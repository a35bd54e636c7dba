#!/usr/bin/env python3
"""Compiles launcher/, settings/ and the framework against MinGW-w64's
<windows.h> (the Win32 build of cmake/win32.cmake) and checks that every C++
function the objects call still has the name the native build defines (or
the Win32 host's, for the calls host/win32/compat.h routes there): a
<windows.h> macro such as CopyFile -> CopyFileA would otherwise rename a
function of the program's own and leave the callers linked against Windows.
It also checks that the files see the Win32 host/win.h, never the stand-in's,
and that runway.exe and hostchk.exe import nothing but Windows' own DLLs.

Exit status 0 on success, 1 on a failure, 77 (skipped) when the cross
compiler is missing outside CI; in CI (CI set) a missing compiler fails.
"""

import argparse
import glob
import json
import os
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_layering import closure  # noqa: E402

TOOLCHAIN = "cmake/mingw-w64-x86_64.cmake"
# The one header the Win32 build swaps, and the stand-in it replaces.
SWAPPED = "host/win32/include/host/win.h"
STAND_IN = "host/win.h"
# Calls into the C++ runtime and the standard library, which the Win32
# toolchain brings along.
# Windows' own DLLs: everything else is linked into the programs.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "msvcrt.dll"}
RUNTIME = re.compile(r"^(std::|operator new|operator delete|vtable for __cxxabiv1::"
                     r"|typeinfo for std::|__gnu_cxx::)")


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def names(nm, files, *options):
    """Demangled symbol names, C++ ones only, without their parameter lists."""
    listed = run([nm, *options, *files])
    if listed.returncode != 0:
        raise RuntimeError(f"{nm} failed:\n{listed.stderr}")
    # 32-bit Windows puts an underscore before every C name, mangled ones too.
    raw = sorted({(word[1:] if word.startswith("__Z") else word)
                  for word in (line.split()[-1] for line in listed.stdout.splitlines()
                               if line.strip() and not line.endswith(":"))
                  if word.startswith(("_Z", "__Z"))})
    demangled = run(["c++filt"], input="\n".join(raw) + "\n").stdout.splitlines()
    return {d.split("(", 1)[0] for d in demangled}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True, help="directory for the cross build")
    parser.add_argument("--native", required=True, help="the native runway executable")
    parser.add_argument("--toolchain", default=TOOLCHAIN, help="relative to --source")
    parser.add_argument("--cxx", default="x86_64-w64-mingw32-g++")
    parser.add_argument("--nm", default="x86_64-w64-mingw32-nm")
    args = parser.parse_args()

    if shutil.which(args.cxx) is None or shutil.which(args.nm) is None:
        if os.environ.get("CI"):
            print(f"win32: {args.cxx} or {args.nm} is missing, and CI must run this check "
                  "(.ci/run installs MinGW-w64 for x86_64 and i686)")
            return 1
        print(f"win32: skipped: {args.cxx} is not installed")
        return 77

    configure = run(["cmake", "-S", args.source, "-B", args.build,
                     f"-DCMAKE_TOOLCHAIN_FILE={os.path.join(args.source, args.toolchain)}",
                     "-DRUNWAY_TESTS=OFF", "-DRUNWAY_SANITIZE=OFF", "-DCMAKE_BUILD_TYPE=Release"])
    if configure.returncode != 0:
        print(f"win32: the cross configuration fails:\n{configure.stdout}{configure.stderr}")
        return 1
    built = run(["cmake", "--build", args.build, "-j", str(os.cpu_count() or 2)])
    if built.returncode != 0:
        print("win32: the sources do not compile against <windows.h>:\n"
              f"{built.stdout}{built.stderr}")
        return 1

    objects = sorted(glob.glob(os.path.join(args.build, "CMakeFiles", "runwaywin32.dir", "**",
                                            "*.obj"), recursive=True))
    if not objects:
        print("win32: the cross build produced no objects")
        return 1
    # What the Win32 host defines: the calls that host/win32/compat.h routes
    # there on purpose.
    host_objects = sorted(glob.glob(os.path.join(args.build, "CMakeFiles", "hostwin32.dir", "**",
                                                 "*.obj"), recursive=True))
    if not host_objects:
        print("win32: the cross build produced no Win32 host")
        return 1
    try:
        called = names(args.nm, objects, "--undefined-only")
        defined = names(args.nm, objects, "--defined-only")
        routed = names(args.nm, host_objects, "--defined-only")
        native = names("nm", [args.native], "--defined-only")
    except RuntimeError as e:
        print(f"win32: {e}")
        return 1

    failures = []
    # Each file must see the real API through the swapped header, and none
    # may still reach the stand-in's.
    source = os.path.realpath(args.source)
    with open(os.path.join(args.build, "compile_commands.json")) as f:
        units = [e for e in json.load(f) if "runwaywin32" in e.get("output", e["command"])]
    swapped = 0
    for entry in units:
        reached, _ = closure(entry, source, None)
        unit = os.path.relpath(os.path.realpath(entry["file"]), source)
        swapped += SWAPPED in reached
        if STAND_IN in reached:
            failures.append(f"{unit} reaches the stand-in's {STAND_IN} "
                            f"(included by {reached[STAND_IN]})")
    if swapped == 0:
        failures.append(f"no file reaches {SWAPPED}")
    if len(units) != len(objects):
        failures.append(f"{len(units)} compile commands for {len(objects)} objects")

    failures += [f"the objects call {n}, which the native build does not define "
                 "(a <windows.h> macro renamed it?)"
                 for n in sorted(called - defined)
                 if not RUNTIME.match(n) and n not in native and n not in routed]
    for program in ("runway.exe", "hostchk.exe"):
        path = os.path.join(args.build, "bin", program)
        if not os.path.isfile(path):
            failures.append(f"the cross build made no {program}")
            continue
        dumped = run([args.nm.replace("-nm", "-objdump"), "-p", path]).stdout
        for dll in re.findall(r"DLL Name: (\S+)", dumped):
            if dll.lower() not in SYSTEM_DLLS:
                failures.append(f"{program} imports {dll}, which is not a DLL of Windows")
    for failure in failures:
        print(f"win32: {failure}")
    print(f"win32: {len(objects)} files compiled with the Win32 toolchain; "
          f"{len(called - defined)} C++ names called outside them")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
