#!/usr/bin/env python3
"""Plants one violation of each kind in a scratch copy of the tree and expects
check_layering.py to fail on it with the right complaint; the clean copy must
pass. The copy is configured without tests or sanitizers; the launcher's
library is rebuilt only for the plants that change what it calls, since the
header rules read the compile commands alone."""

import argparse
import glob
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# Each case: a name, the edits (append to a file, create a file, rename a
# file, replace a text; a path of CMakeLists.txt changes the build), and the
# complaints the check must print. Every complaint it prints must also say what
# to do instead.
CASES = [
    ("runway's check includes the launcher window",
     [("append", "host/entry/check.cpp", '#include "launcher/launcher.h"\n')],
     ["host/entry/check.cpp reaches launcher/launcher.h"]),
    ("launcher includes the posix platform",
     [("append", "launcher/main.cpp", '#include "host/posix/posix_platform.h"\n')],
     ["launcher/main.cpp reaches host/posix/posix_platform.h"]),
    ("launcher includes the platform seam",
     [("append", "launcher/startup.cpp", '#include "host/platform.h"\n')],
     ["launcher/startup.cpp reaches host/platform.h"]),
    ("launcher includes settings code",
     [("append", "launcher/launch.cpp", '#include "settings/target_path.h"\n')],
     ["launcher/launch.cpp reaches settings/target_path.h"]),
    ("launcher calls std::system",
     [("append", "launcher/main.cpp",
       "#include <cstdlib>\nint RunShell(const char* line) { return std::system(line); }\n")],
     ["calls system"]),
    ("settings calls std::getenv",
     [("append", "settings/restore.cpp",
       '#include <cstdlib>\nconst char* HomeDir() { return std::getenv("HOME"); }\n')],
     ["calls getenv"]),
    ("settings opens a file and exits behind the DOS layer",
     [("append", "settings/copy_file.cpp",
       "#include <cstdio>\n#include <cstdlib>\n"
       'void Bail() {\n  if (std::FILE* f = std::fopen("LOG", "w")) std::fclose(f);\n'
       "  std::exit(3);\n}\n")],
     ["calls fopen", "calls exit"]),
    ("launcher throws and settings catches",
     [("append", "launcher/startup.cpp", "void Refuse() { throw 1; }\n"),
      ("append", "settings/restore.cpp",
       "void Refuse();\nvoid Swallow() {\n  try {\n    Refuse();\n  } catch (...) {\n  }\n}\n")],
     ["calls __cxa_throw", "calls __cxa_begin_catch"]),
    ("hostchk throws and opens a host file",
     [("append", "probe/hostchk.cpp",
       'void Refuse() { throw 1; }\nvoid Touch() { std::fclose(std::fopen("X", "w")); }\n')],
     ["hostchk.cpp.o calls __cxa_throw", "hostchk.cpp.o calls fopen"]),
    ("launcher includes a POSIX header through a macro",
     [("append", "launcher/launcher_window.cpp", "#define MACHINE <unistd.h>\n#include MACHINE\n")],
     ["launcher/launcher_window.cpp reaches <unistd.h>"]),
    ("probe includes the simulated platform",
     [("append", "probe/hostchk.cpp", '#include "host/sim/sim_platform.h"\n')],
     ["probe/hostchk.cpp reaches host/sim/sim_platform.h"]),
    ("an include spelled with ../",
     [("append", "launcher/control_file.cpp", '#include "../host/posix/posix_platform.h"\n')],
     ["launcher/control_file.cpp reaches host/posix/posix_platform.h"]),
    ("a new framework file includes <unistd.h>",
     [("create", "host/owl/owl_window.cpp",
       '#include <unistd.h>\n\n#include "host/owl.h"\n\nint OwlProcess() { return getpid(); }\n'),
      ("append", "CMakeLists.txt", "target_sources(runwaycore PRIVATE host/owl/owl_window.cpp)\n")],
     ["host/owl/owl_window.cpp reaches <unistd.h>"]),
    ("a new framework file left out of the build",
     [("create", "host/owl/owl_window.cpp", '#include <unistd.h>\n\n#include "host/owl.h"\n')],
     ["host/owl/owl_window.cpp is not compiled by the build"]),
    ("the framework's owl.cpp renamed",
     [("rename", "host/owl/owl.cpp", "host/owl/framework.cpp"),
      ("replace", "CMakeLists.txt", "host/owl/owl.cpp", "host/owl/framework.cpp")],
     ["host/owl/owl.cpp is named by the rules for the framework but does not exist"]),
    ("a public host header includes a POSIX header",
     [("append", "host/dos.h", "#include <unistd.h>\n")],
     ["launcher/launch.cpp reaches <unistd.h> (included by host/dos.h)",
      "probe/hostchk.cpp reaches <unistd.h> (included by host/dos.h)"]),
    ("settings includes <filesystem>",
     [("append", "settings/placeholders.cpp", "#include <filesystem>\n")],
     ["settings/placeholders.cpp reaches <filesystem>"]),
    ("host/ includes launcher code",
     [("create", "host/seam_probe.cpp", '#include "launcher/launcher.h"\n'),
      ("append", "CMakeLists.txt", "target_sources(runwaycore PRIVATE host/seam_probe.cpp)\n")],
     ["host/seam_probe.cpp reaches launcher/launcher.h"]),
    ("the DOS layer includes the session",
     [("append", "host/dos/dos_search.cpp", '#include "host/session.h"\n')],
     ["host/dos/dos_search.cpp reaches host/session.h (included by host/dos/dos_search.cpp): "
      "not allowed for the DOS layer"]),
    ("the DOS layer includes the framework",
     [("append", "host/dos/file_events.cpp", '#include "host/owl.h"\n')],
     ["host/dos/file_events.cpp reaches host/owl.h", "host/dos/file_events.cpp reaches host/win.h"]),
    ("the DOS layer includes the simulated platform",
     [("append", "host/dos/dos_stream.cpp", '#include "host/sim/sim_platform.h"\n')],
     ["host/dos/dos_stream.cpp reaches host/sim/sim_platform.h",
      "host/dos/dos_stream.cpp reaches host/platform.h"]),
    ("the DOS layer includes <unistd.h>",
     [("append", "host/dos/dos_files.cpp", "#include <unistd.h>\n")],
     ["host/dos/dos_files.cpp reaches <unistd.h> (included by host/dos/dos_files.cpp): "
      "not a standard header allowed for the DOS layer"]),
    ("the simulated platform includes host/win.h",
     [("append", "host/sim/sim_platform.cpp", '#include "host/win.h"\n')],
     ["host/sim/sim_platform.cpp reaches host/win.h (included by host/sim/sim_platform.cpp): "
      "not allowed for the platforms"]),
    ("the preview includes the session",
     [("append", "host/entry/preview.cpp", '#include "host/session.h"\n')],
     ["host/entry/preview.cpp reaches host/session.h"]),
    ("hostchk's entry includes host/win.h",
     [("append", "host/entry/dos_main.cpp", '#include "host/win.h"\n')],
     ["host/entry/dos_main.cpp reaches host/win.h"]),
    ("Wine mode includes the framework",
     [("append", "host/wine/wine_registry.cpp", '#include "host/owl.h"\n')],
     ["host/wine/wine_registry.cpp reaches host/owl.h"]),
    ("runway's entry renamed",
     [("rename", "host/entry/runway_main.cpp", "host/entry/runway_entry.cpp"),
      ("replace", "CMakeLists.txt", "host/entry/runway_main.cpp", "host/entry/runway_entry.cpp")],
     ["host/entry/runway_main.cpp is named by the rules for the entries but runway's but does "
      "not exist",
      "host/entry/runway_entry.cpp reaches host/win.h"]),
    ("the Windows layer includes the simulated platform",
     [("append", "host/win/win_queue.cpp", '#include "host/sim/sim_platform.h"\n')],
     ["host/win/win_queue.cpp reaches host/sim/sim_platform.h (included by "
      "host/win/win_queue.cpp): not allowed for the Windows layer"]),
    ("the posix platform includes an entry's header",
     [("append", "host/posix/signals.cpp", '#include "host/entry/help.h"\n')],
     ["host/posix/signals.cpp reaches host/entry/help.h (included by host/posix/signals.cpp): "
      "not allowed for the platforms"]),
    ("the posix DOS services include the DOS layer's private header",
     [("append", "host/posix/dos_services.cpp", '#include "host/dos/dos_internal.h"\n')],
     ["host/posix/dos_services.cpp reaches host/dos/dos_internal.h"]),
    ("the INI engine includes the Windows layer's private header",
     [("append", "host/profile/profile.cpp", '#include "host/win/win_internal.h"\n')],
     ["host/profile/profile.cpp reaches host/win/win_internal.h"]),
    ("Wine mode includes the posix platform's private header",
     [("append", "host/wine/wine_prefix.cpp", '#include "host/posix/posix_internal.h"\n')],
     ["host/wine/wine_prefix.cpp reaches host/posix/posix_internal.h"]),
    ("the Windows layer includes <unistd.h>",
     [("append", "host/win/win_queue.cpp", "#include <unistd.h>\n")],
     ["host/win/win_queue.cpp reaches <unistd.h>"]),
    ("the INI engine includes <filesystem>",
     [("append", "host/profile/profile.cpp", "#include <filesystem>\n")],
     ["host/profile/profile.cpp reaches <filesystem>"]),
    ("the registry state includes <sys/stat.h>",
     [("append", "host/registry/registry_state.cpp", "#include <sys/stat.h>\n")],
     ["host/registry/registry_state.cpp reaches <sys/stat.h>"]),
    ("the platform seam's trace includes <unistd.h>",
     [("append", "host/trace.cpp", "#include <unistd.h>\n")],
     ["host/trace.cpp reaches <unistd.h>"]),
    ("a new platform file left out of the build",
     [("create", "host/posix/clock.cpp", '#include "host/platform.h"\n')],
     ["host/posix/clock.cpp is not compiled by the build"]),
]


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


class Tree:
    """A scratch copy whose edits can be undone."""

    def __init__(self, root):
        self.root = root
        self.saved = {}
        self.created = []

    def path(self, rel):
        return os.path.join(self.root, rel)

    def save(self, rel):
        if rel not in self.saved:
            with open(self.path(rel), "rb") as f:
                self.saved[rel] = f.read()

    def apply(self, edit):
        kind, rel = edit[0], edit[1]
        if kind == "append":
            self.save(rel)
            with open(self.path(rel), "a") as f:
                f.write("\n" + edit[2])
        elif kind == "create":
            self.created.append(rel)
            with open(self.path(rel), "w") as f:
                f.write(edit[2])
        elif kind == "rename":
            self.save(rel)
            self.created.append(edit[2])
            os.rename(self.path(rel), self.path(edit[2]))
        elif kind == "replace":
            self.save(rel)
            with open(self.path(rel)) as f:
                text = f.read()
            if edit[2] not in text:
                raise RuntimeError(f"{rel} does not contain {edit[2]!r}")
            with open(self.path(rel), "w") as f:
                f.write(text.replace(edit[2], edit[3]))

    def undo(self):
        for rel in self.created:
            if os.path.exists(self.path(rel)):
                os.remove(self.path(rel))
        for rel, data in self.saved.items():
            with open(self.path(rel), "wb") as f:
                f.write(data)
        self.saved, self.created = {}, []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--scratch", required=True)
    parser.add_argument("--cxx", default="c++")
    args = parser.parse_args()

    source = os.path.realpath(args.source)
    scratch = os.path.realpath(args.scratch)
    shutil.rmtree(scratch, ignore_errors=True)
    root = os.path.join(scratch, "tree")
    build = os.path.join(scratch, "build")

    def ignore(directory, names):
        if os.path.realpath(directory) == source:
            return [n for n in names if n == ".git" or n.startswith("build")]
        return []

    shutil.copytree(source, root, ignore=ignore, symlinks=True)
    configure = run(["cmake", "-S", root, "-B", build, "-DRUNWAY_TESTS=OFF",
                     "-DRUNWAY_SANITIZE=OFF", f"-DCMAKE_CXX_COMPILER={args.cxx}"])
    if configure.returncode != 0:
        print(configure.stdout + configure.stderr)
        return 2

    tree = Tree(root)
    library = os.path.join(build, "librunwaycore.a")
    probe_objects = os.path.join(build, "CMakeFiles", "hostchk.dir", "**", "*.o")
    jobs = str(os.cpu_count() or 2)

    def check(rebuild, reconfigure):
        if reconfigure:
            configured = run(["cmake", build])
            if configured.returncode != 0:
                return None, configured.stdout + configured.stderr
        if rebuild:
            built = run(["cmake", "--build", build, "-j", jobs, "--target", "runwaycore",
                         "hostchk"])
            if built.returncode != 0:
                return None, built.stdout + built.stderr
        result = run([sys.executable, os.path.join(HERE, "check_layering.py"), "--source", root,
                      "--build", build, "--library", library, "--probe",
                      *glob.glob(probe_objects, recursive=True)])
        return result.returncode, result.stdout + result.stderr

    failed = 0
    code, output = check(rebuild=True, reconfigure=False)
    if code == 0:
        print("ok: the clean tree passes")
    else:
        print(f"FAIL: the clean tree does not pass (status {code}):\n{output}")
        failed += 1

    stale = False  # the library still holds the calls of an undone plant
    reconfigure = False  # the compile commands still list the files of an undone plant
    for name, edits, complaints in CASES:
        # A complaint about calls, "calls getenv" or "hostchk.cpp.o calls fopen",
        # needs the objects rebuilt.
        calls = any(c.startswith("calls ") or ".o calls " in c for c in complaints)
        builds = any(e[1] == "CMakeLists.txt" for e in edits)
        try:
            for edit in edits:
                tree.apply(edit)
            code, output = check(rebuild=calls or stale, reconfigure=builds or reconfigure)
        finally:
            tree.undo()
        stale, reconfigure = calls, builds
        missing = [c for c in complaints if c not in output]
        # Every complaint names what to do instead.
        missing += [f"'instead' in {line!r}" for line in output.splitlines()
                    if line.startswith("layering: ") and "; instead, " not in line]
        if code is None:
            print(f"FAIL: {name}: the planted tree does not build, so it tests nothing:\n{output}")
            failed += 1
        elif code != 1 or missing:
            print(f"FAIL: {name}: status {code}, missing {missing}:\n{output}")
            failed += 1
        else:
            print(f"ok: {name} fails the check")

    print(f"{len(CASES) + 1 - failed} of {len(CASES) + 1} cases as expected")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
