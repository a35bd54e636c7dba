#!/usr/bin/env python3
"""Checks the seams on what the compiler and the linker see.

Headers: every translation unit of the build is preprocessed with its own
compile command; the files it reaches are taken by real path, so no spelling
of an include escapes, and a header counts wherever in the closure it is
included. Calls: the undefined symbols of the launcher's library and of
hostchk must be the host API or a short list of C library functions.

Exit status 0 when every rule holds, 1 when one does not (each failure is
printed), 2 when the check itself cannot run.
"""

import argparse
import fnmatch
import functools
import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ProcessPoolExecutor

# The C and C++ standard library headers, as they are spelled in an include.
# <filesystem> is left out on purpose: files are reached through host/dos.h.
CXX_HEADERS = """
algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex concepts
condition_variable coroutine deque exception execution expected format forward_list fstream
functional future initializer_list iomanip ios iosfwd iostream istream iterator latch limits list
locale map memory memory_resource mutex new numbers numeric optional ostream queue random ranges
ratio regex scoped_allocator semaphore set shared_mutex source_location span sstream stack
stdexcept stop_token streambuf string string_view syncstream system_error thread tuple type_traits
typeindex typeinfo unordered_map unordered_set utility valarray variant vector version
""".split()
C_HEADERS = """
assert ctype errno fenv float inttypes iso646 limits locale math setjmp signal stdarg stdbool
stddef stdint stdio stdlib string time uchar wchar wctype
""".split()
STANDARD = set(CXX_HEADERS) | {f"c{h}" for h in C_HEADERS} | {f"{h}.h" for h in C_HEADERS}
# signal.h is standard C, but delivering signals is the machine's business.
STANDARD -= {"signal.h", "csignal"}

# The layers of host/ the rules name.
WINDOWS_LAYER = ["host/win.h", "host/win/*", "host/session.h"]
FRAMEWORK = ["host/owl.h", "host/owl/*"]
# The machines underneath: the real one (with Wine mode beside it), the
# simulated one of the tests, and the Win32 host of the cross build.
PLATFORMS = ["host/posix/*", "host/sim/*", "host/wine/*", "host/win32/*"]
# CD images read with libcdio and served through FUSE: the real machine's,
# beside the platforms, and known only to runway's entry.
CD_IMAGES = ["host/cdimage/*"]
# Compiled by the cross build alone: the native build has no command for them.
CROSS_ONLY = ["host/win32/*"]
# Windows programs that the native build compiles with MinGW-w64 by a custom
# command (runway's helper inside Wine): no compile command either, and they
# include no project header at all, only <windows.h> and the C library.
WINDOWS_PROGRAMS = ["host/wine/agent/*"]

# The rules, one row each: which files they cover (minus those of "except"),
# which project headers the translation units among them may reach (besides
# the covered files themselves), which system headers any project file they
# reach may include (None: any), which project headers they must never
# reach, and what to do instead, printed with each complaint. A name without
# a wildcard must exist, unless it ends in "?".
RULES = [
    {
        "name": "launcher/ and settings/",
        "files": ["launcher/*", "settings/*"],
        "reach": ["host/win.h", "host/owl.h", "host/dos.h", "host/exit_status.h"],
        "system": STANDARD,
        "instead": "call host/win.h, host/owl.h and host/dos.h (dos::FOpen or dos::Open for a "
                   "file, dos::FindFirst for a search)",
    },
    {
        # The settings transaction works on the launcher window's state, so
        # the dependency runs one way.
        "name": "launcher/",
        "files": ["launcher/*"],
        "reach": ["*"],
        "system": None,
        "never": ["settings/*"],
        "instead": "keep what both need in launcher/ (launcher.h, backup_names.h); settings/ "
                   "builds on the launcher, never the other way",
    },
    {
        "name": "probe/",
        "files": ["probe/*"],
        "reach": ["host/dos.h", "host/console.h?"],
        "system": STANDARD,
        "instead": "call host/dos.h (dos::FOpen, dos::FindFirst) and host/console.h for a key",
    },
    {
        "name": "the framework",
        "files": ["host/owl.h", "host/owl/owl.cpp", "host/owl/*"],
        "reach": ["host/win.h"],
        "system": STANDARD,
        "instead": "build on the Windows API of host/win.h",
    },
    {
        "name": "host/",
        "files": ["host/*"],
        "except": ["host/entry/check.cpp"],
        "reach": ["*"],
        "system": None,
        "never": ["launcher/*", "settings/*"],
        "instead": "call the programs through their entry points, WinMain (host/win.h) and "
                   "DosMain (host/dos.h)",
    },
    {
        # runway --check applies the very rules a run applies: the programs'
        # pure rules, which act on nothing, and none of their operations.
        "name": "runway's check",
        "files": ["host/entry/check.cpp"],
        "reach": ["host/*", "launcher/disc_rules.h", "launcher/backup_names.h",
                  "settings/script_lines.h", "settings/placeholders.h"],
        "system": None,
        "instead": "take the rule out of the operation that acts into a pure header "
                   "(launcher/disc_rules.h, settings/script_lines.h) and call it from both",
    },
    {
        # hostchk runs on it without Windows; the machine's part of a file
        # operation comes in through dos::HostServices.
        "name": "the DOS layer",
        "files": ["host/dos/*"],
        "reach": ["*"],
        "system": STANDARD | {"filesystem"},
        "never": WINDOWS_LAYER + FRAMEWORK + ["host/platform.h"] + PLATFORMS + CD_IMAGES,
        "instead": "use the standard library and <filesystem>, and reach the machine through "
                   "the dos::HostServices an entry sets",
    },
    {
        # The session stands on whichever platform the entry made.
        "name": "the Windows layer",
        "files": ["host/win/*"],
        "reach": ["*"],
        "system": STANDARD,
        "never": PLATFORMS + CD_IMAGES + ["host/entry/*"],
        "instead": "ask the platform through host/platform.h (host::CurrentPlatform())",
    },
    {
        # An image is mounted before the drive table exists; the mount is a
        # directory to everything after it.
        "name": "the CD images",
        "files": CD_IMAGES,
        "reach": [],
        "system": None,
        "never": WINDOWS_LAYER + FRAMEWORK + PLATFORMS + ["host/entry/*", "host/dos/*"],
        "instead": "keep host/cdimage/ to libcdio, FUSE and the C library; runway's entry maps "
                   "the mount point as the drive",
    },
    {
        "name": "the platforms",
        "files": ["host/posix/*", "host/sim/*", "host/wine/*"],
        "reach": ["*"],
        "system": None,
        "never": WINDOWS_LAYER + FRAMEWORK + ["host/entry/*"],
        "instead": "keep to the types of host/platform.h, and leave assembling a program to its "
                   "entry in host/entry/",
    },
    {
        # runway's entry starts the Windows session on the platform it made;
        # hostchk is a DOS program, and --help and --preview need no Windows.
        "name": "the entries but runway's",
        "files": ["host/entry/*"],
        "except": ["host/entry/runway_main.cpp"],
        "reach": ["*"],
        "system": None,
        "never": WINDOWS_LAYER + FRAMEWORK,
        "instead": "start the Windows session in runway's entry (host/entry/runway_main.cpp) alone",
    },
    {
        "name": "host/ outside host/dos/",
        "files": ["host/*"],
        "except": ["host/dos/*"],
        "reach": ["*"],
        "system": None,
        "never": ["host/dos/dos_internal.h"],
        "instead": "include host/dos.h or a shared header of host/dos/ (dos_path.h, dos_stream.h, "
                   "diagnosis.h, file_events.h, resolved_files.h, replacement_names.h)",
    },
    {
        "name": "host/ outside host/win/",
        "files": ["host/*"],
        "except": ["host/win/*"],
        "reach": ["*"],
        "system": None,
        "never": ["host/win/win_internal.h"],
        "instead": "include host/win.h or host/session.h",
    },
    {
        "name": "host/ outside host/posix/",
        "files": ["host/*"],
        "except": ["host/posix/*"],
        "reach": ["*"],
        "system": None,
        "never": ["host/posix/posix_internal.h"],
        "instead": "include a public header of host/posix/ (posix_platform.h, dos_services.h, "
                   "spawn.h, signals.h)",
    },
    {
        # The entries in host/entry/ are the Linux programs' main functions.
        "name": "host/ outside the platforms and the entries",
        "files": ["host/*"],
        "except": PLATFORMS + CD_IMAGES + ["host/entry/*", "host/dos/*"],
        "reach": ["*"],
        "system": STANDARD,
        "instead": "put what needs the machine in a platform (host/posix/, host/sim/, host/wine/) "
                   "behind host/platform.h, or in the DOS layer's dos::HostServices",
    },
]

# The C functions the programs may call: the launcher's library these alone,
# besides the host API; hostchk also writes to standard output and reads its
# DOS environment (PATH), as a DOS program does.
C_LIBRARY = {
    "memchr", "memcmp", "memcpy", "memmove", "memset",
    "snprintf", "vsnprintf",
    "strcat", "strchr", "strcmp", "strcpy", "strlen", "strncat", "strncmp", "strncpy", "strrchr",
    "strstr",
    "isalnum", "isalpha", "isdigit", "isprint", "isspace", "isupper", "islower", "toupper",
    "tolower", "__ctype_b_loc", "__ctype_toupper_loc", "__ctype_tolower_loc",
}
C_DOS_PROGRAM = C_LIBRARY | {"fflush", "fputc", "fputs", "fwrite", "getenv", "stdout"}
# The C++ runtime and the sanitizers' instrumentation. Throwing and catching
# (__cxa_throw, __cxa_begin_catch) are left out: no exception crosses an
# operation of the launcher.
RUNTIME = re.compile(
    r"^(__asan_|__ubsan_|__sanitizer_|__gxx_personality_|_Unwind_Resume$|__stack_chk_fail$"
    r"|__dso_handle$|__cxa_atexit$|__cxa_guard_(acquire|release|abort)$|__cxa_pure_virtual$"
    r"|operator new\(|operator new\[\]\(|operator delete\(|operator delete\[\]\("
    r"|std::nothrow$|std::allocator<char>::|vtable for __cxxabiv1::)")
THROWING = re.compile(r"^__cxa_(allocate_exception|free_exception|throw|rethrow|begin_catch"
                      r"|end_catch)$")


def relative(path, source):
    """The repo path of `path`, or None when it lies outside the project."""
    real = os.path.realpath(path)
    if os.path.commonpath([real, source]) != source:
        return None
    return os.path.relpath(real, source)


def matches(path, patterns):
    return any(fnmatch.fnmatchcase(path, p.rstrip("?")) for p in patterns)


def covers(rule, path):
    return matches(path, rule["files"]) and not matches(path, rule.get("except", []))


def preprocess_command(entry):
    """The entry's compile command turned into a preprocessing run that also
    prints every include directive it meets."""
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out = []
    skip = False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if arg in ("-c", "-MD", "-MMD") or arg.startswith("-o"):
            continue
        out.append(arg)
    return out + ["-E", "-dI", "-o", "-"]


LINEMARKER = re.compile(r'^# \d+ "((?:[^"\\]|\\.)*)"((?: \d)*)$')
HASH_LINE = re.compile(r"^#[^\n]*", re.M)
INCLUDE = re.compile(r"^#\s*(?:include|include_next|import)\b")
DIRECTIVE = re.compile(r'^#\s*(?:include|include_next|import)\s+([<"])([^>"]+)[>"]')


def closure(entry, source, build):
    """Project files the translation unit reaches (repo path -> the file that
    first included it) and the system headers project files include
    (pairs of includer and spelled name)."""
    cmd = preprocess_command(entry)
    run = subprocess.run(cmd, cwd=entry["directory"], capture_output=True, text=True,
                         errors="replace")
    if run.returncode != 0:
        raise RuntimeError(f"cannot preprocess {entry['file']}:\n{run.stderr}")
    tu = relative(os.path.join(entry["directory"], entry["file"]), source)
    reached = {tu: None}
    system = []
    pending = None  # (includer, bracket, spelled name) of the last directive
    current = tu

    def project(path):
        rel = relative(path, source)
        if rel is None or (build is not None and matches(rel, [build + "/*"])):
            return None
        return rel

    unknown = "a computed include of a file included before"
    opened = {}  # spelled name -> repo path (None: a system header) it opened

    def settle(entered):
        # The last directive either opened a file or was skipped because its
        # file had been included already.
        nonlocal pending
        if pending is None:
            return
        includer, bracket, name = pending
        pending = None
        if entered is not None:
            rel = project(entered)
            opened[name] = rel
            if rel is not None:
                reached.setdefault(rel, includer)
                return
            system.append((includer, name or os.path.realpath(entered)))
            return
        if name is None:
            system.append((includer, unknown))
            return
        # Skipped, so opened before: by this directive's own directory for a
        # quoted name, else by the same name elsewhere in the unit.
        beside = os.path.join(source, os.path.dirname(includer), name)
        if bracket == '"' and os.path.isfile(beside) and project(beside) is not None:
            reached.setdefault(project(beside), includer)
        elif opened.get(name) is not None:
            reached.setdefault(opened[name], includer)
        elif name not in opened and os.path.isfile(os.path.join(source, name)):
            reached.setdefault(project(os.path.join(source, name)), includer)
        else:
            system.append((includer, name))

    for found in HASH_LINE.finditer(run.stdout):
        line = found.group(0)
        m = LINEMARKER.match(line)
        if m:
            path = m.group(1).encode().decode("unicode_escape")
            flags = m.group(2).split()
            if path.startswith("<"):
                continue
            full = path if os.path.isabs(path) else os.path.join(entry["directory"], path)
            if "1" in flags:
                settle(full)
            elif not ("2" not in flags and pending is not None and project(full) == pending[0]):
                # A plain marker of the including file may come between a
                # directive and the file it opens.
                settle(None)
            current = project(full)
            continue
        if INCLUDE.match(line):
            settle(None)
            m = DIRECTIVE.match(line)
            if current is not None:
                # A computed include is named by the file it opens.
                pending = (current, m.group(1), m.group(2)) if m else (current, None, None)
    settle(None)
    return reached, system


def check_headers(source, build, failures):
    db_path = os.path.join(build, "compile_commands.json")
    try:
        with open(db_path) as f:
            db = json.load(f)
    except OSError as e:
        print(f"layering: cannot read {db_path}: {e} "
              "(configure with CMAKE_EXPORT_COMPILE_COMMANDS)")
        sys.exit(2)
    build_rel = relative(build, source)

    units = {}
    for entry in db:
        rel = relative(os.path.join(entry["directory"], entry["file"]), source)
        if rel is not None:
            units.setdefault(rel, entry)

    # Every name a rule gives must be there: a renamed file would otherwise
    # drop out of its rule without a word.
    for rule in RULES:
        for name in (rule["files"] + rule.get("except", []) + rule["reach"]
                     + rule.get("never", [])):
            if any(c in name for c in "*?[") or name.endswith("?"):
                continue
            if not os.path.isfile(os.path.join(source, name)):
                failures.append(f"{name} is named by the rules for {rule['name']} "
                                "but does not exist; instead, name its new path in RULES")
        if not any(covers(rule, u) for u in units):
            failures.append("no translation unit of the build is covered by the rules for "
                            f"{rule['name']}; instead, point the rule at the files that took "
                            "their place")

    # A source file that the build does not compile would escape every rule.
    for rule in RULES:
        for top in {p.split("/")[0] for p in rule["files"]}:
            for root, _, files in os.walk(os.path.join(source, top)):
                for f in files:
                    rel = os.path.relpath(os.path.join(root, f), source)
                    if matches(rel, WINDOWS_PROGRAMS):
                        with open(os.path.join(source, rel), errors="replace") as text:
                            for number, line in enumerate(text, 1):
                                if re.match(r'\s*#\s*include\s*"', line):
                                    failures.append(
                                        f"{rel}:{number}: a Windows program of the build "
                                        "includes a project header; instead, keep it to "
                                        "<windows.h> and the C library")
                        continue
                    if (f.endswith((".cpp", ".cc", ".c")) and covers(rule, rel)
                            and not matches(rel, CROSS_ONLY) and rel not in units):
                        failures.append(f"{rel} is not compiled by the build, "
                                        "so no rule can see it; instead, add it to the build "
                                        "or remove it")

    covered = {u: e for u, e in units.items() if any(covers(r, u) for r in RULES)}
    # Parsing the preprocessed text is the slow part: one process per core.
    with ProcessPoolExecutor() as pool:
        results = dict(zip(covered, pool.map(functools.partial(closure, source=source,
                                                               build=build_rel),
                                             covered.values())))

    for unit, (reached, system) in sorted(results.items()):
        for rule in RULES:
            if not covers(rule, unit):
                continue
            allowed = rule["files"] + rule["reach"]
            for header, includer in sorted(reached.items()):
                if includer is None:
                    continue
                if not matches(header, allowed) or matches(header, rule.get("never", [])):
                    failures.append(f"{unit} reaches {header} (included by {includer}): "
                                    f"not allowed for {rule['name']}; instead, "
                                    f"{rule['instead']}")
            if rule["system"] is not None:
                for includer, name in system:
                    if name not in rule["system"]:
                        failures.append(f"{unit} reaches <{name}> (included by {includer}): "
                                        f"not a standard header allowed for {rule['name']}; "
                                        f"instead, {rule['instead']}")
    return sorted(set(failures), key=failures.index)


def symbols(nm, library, *options):
    run = subprocess.run([nm, "--demangle", *options, library], capture_output=True, text=True)
    if run.returncode != 0:
        print(f"layering: {nm} failed on {library}:\n{run.stderr}")
        sys.exit(2)
    found = []
    member = os.path.basename(library)
    for line in run.stdout.splitlines():
        if line.endswith(":") and not line.startswith(" "):
            member = line[:-1]
            continue
        parts = line.split(None, 2) if not line.startswith(" ") else ["", *line.split(None, 1)]
        if len(parts) == 3 and parts[2]:
            found.append((member, parts[1], parts[2]))
    return found


def check_symbols(source, library, nm, failures, c_library=C_LIBRARY, windows=True,
                  c_library_name="C_LIBRARY"):
    """Undefined symbols of a program's objects against the host API (the DOS
    services, and with `windows` the Windows API and the framework) and the
    allowed C library functions."""
    if not os.path.isfile(library):
        failures.append(f"{library} does not exist: build it before the check")
        return
    with open(os.path.join(source, "host/win.h")) as f:
        windows_api = set(re.findall(r"\b([A-Z][A-Za-z]+)\s*\(", f.read()))
    with open(os.path.join(source, "host/owl.h")) as f:
        owl_classes = set(re.findall(r"\b(?:class|struct)\s+(T[A-Z]\w*)", f.read()))
    # The framework's classes: their members, vtables and type information.
    owl = re.compile(r"^(?:(?:vtable|typeinfo|typeinfo name|VTT) for )?(?:%s)\b" %
                     "|".join(sorted(owl_classes, key=len, reverse=True) or ["(?!)"]))

    defined = {name for _, kind, name in symbols(nm, library, "--defined-only")}
    for member, kind, name in symbols(nm, library, "--undefined-only"):
        if kind not in ("U", "w", "v") or name in defined:
            continue
        function = name.split("(", 1)[0]
        if "(" not in name and name in c_library:
            continue
        if RUNTIME.match(name) or function.startswith("dos::"):
            continue
        if windows and (("(" in name and function in windows_api) or owl.match(name)):
            continue
        if THROWING.match(name):
            instead = "return the failure to the caller"
        else:
            api = "host/win.h, host/owl.h or dos::" if windows else "dos::"
            instead = (f"call {api} (dos::FOpen for a file), or add the function to "
                       f"{c_library_name} with the reason")
        failures.append(f"{member} calls {name}: neither the host API nor an allowed C function; "
                        f"instead, {instead}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True, help="build directory with compile_commands.json")
    parser.add_argument("--library", required=True, help="the launcher's static library")
    parser.add_argument("--probe", nargs="+", default=[], help="the objects of hostchk")
    parser.add_argument("--nm", default="nm")
    args = parser.parse_args()
    source = os.path.realpath(args.source)
    build = os.path.realpath(args.build)

    failures = []
    try:
        failures = check_headers(source, build, failures)
    except RuntimeError as e:
        print(f"layering: {e}")
        return 2
    check_symbols(source, args.library, args.nm, failures)
    for objects in (o for arg in args.probe for o in arg.split(";") if o):
        check_symbols(source, objects, args.nm, failures, C_DOS_PROGRAM, windows=False,
                      c_library_name="C_DOS_PROGRAM")
    for failure in failures:
        print(f"layering: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
