#!/usr/bin/env python3
"""End-to-end runs of runway.exe under Wine and Xvfb.

`setup` builds the helper programs (boxes.c, product.c, sentinel.c) with
MinGW-w64, product.c also for 32-bit Windows and the 16-bit product of
tests/wine/ne_product.py, and makes the template Wine prefix, once per test
run. `case NAME`
runs one case in its own copy of that prefix, with its own X server, so that
cases run side by side: a disc linked as drive D:, the prefix's drive C: as
the hard drive, boxes answered by the box helper as the case scripts them,
and Windows test products that report what they saw.

Exit status 0 when the case holds, 1 when it does not, 77 (skipped) when
Wine, Xvfb or MinGW-w64 is missing outside CI; under CI (CI set) a missing
tool fails.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True

HERE = os.path.dirname(os.path.abspath(__file__))
TITLE = "Corvane Product Launcher"
RECOVERY = ("Product was previously exited abnormally!!\\n\\n"
            "Would you like to restore the Windows INI files?")
WIN_INI = b"[mail]\r\nmapi=1\r\n[Star Courier]\r\nDetail=Low\r\n"
SYSTEM_INI = b"[boot]\r\nshell=explorer.exe\r\n[386Enh]\r\nMinTimeSlice=20\r\n"
DESKTOP = r"HKCU\Control Panel\Desktop"
WINDOWS = r"HKCU\Software\Microsoft\Windows NT\CurrentVersion\Windows"
# runway's exit statuses, by their names in the header both builds share.
with open(os.path.join(HERE, "..", "..", "host", "exit_status.h"), encoding="utf-8") as header:
    EXIT = {m.group(1): int(m.group(2))
            for m in re.finditer(r"constexpr int (kExit\w+) = (\d+);", header.read())}
TOOLS = ("wine", "wineboot", "wineserver", "Xvfb", "x86_64-w64-mingw32-gcc",
         "i686-w64-mingw32-gcc")
SEARCH_TABLE = os.path.join(HERE, "..", "winexec_search.txt")


class Failure(Exception):
    pass


def crlf(text):
    return text.replace("\n", "\r\n").encode()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else crlf(data))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def tools_missing():
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if not missing:
        return None
    if os.environ.get("CI"):
        print(f"win32 e2e: {', '.join(missing)} missing, and CI must run these tests "
              "(.ci/run installs wine, xvfb and mingw-w64)")
        return 1
    print(f"win32 e2e: SKIPPED: {', '.join(missing)} not installed")
    return 77


def wine_env(prefix, display=None):
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    if display is not None:
        env["DISPLAY"] = display
    return env


def setup(work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "bin"))
    for name in ("boxes", "product", "sentinel"):
        built = subprocess.run(["x86_64-w64-mingw32-gcc", "-std=c11", "-Wall", "-Wextra", "-Werror",
                                "-static", "-O1", "-o", os.path.join(work, "bin", name + ".exe"),
                                os.path.join(HERE, name + ".c")], capture_output=True, text=True)
        if built.returncode != 0:
            raise Failure(f"{name}.c does not build:\n{built.stderr}")
    # The test products of the other two kinds.
    built = subprocess.run(["i686-w64-mingw32-gcc", "-std=c11", "-Wall", "-Wextra", "-Werror",
                            "-static", "-O1", "-o", os.path.join(work, "bin", "product32.exe"),
                            os.path.join(HERE, "product.c")], capture_output=True, text=True)
    if built.returncode != 0:
        raise Failure(f"product.c does not build for 32-bit Windows:\n{built.stderr}")
    built = subprocess.run([sys.executable, os.path.join(HERE, "..", "wine", "ne_product.py"),
                            os.path.join(work, "bin", "product16.exe")],
                           capture_output=True, text=True)
    if built.returncode != 0:
        raise Failure(f"ne_product.py failed:\n{built.stderr}")
    prefix = os.path.join(work, "template")
    env = wine_env(prefix)
    subprocess.run(["wineboot", "-i"], env=env, capture_output=True, timeout=120)
    # Without a virtual desktop and without a window manager every hide or
    # destroy of a window stalls for 2 s.
    for args in ([r"HKCU\Software\Wine\Explorer", "/v", "Desktop", "/d", "Default"],
                 [r"HKCU\Software\Wine\Explorer\Desktops", "/v", "Default", "/d", "800x600"]):
        subprocess.run(["wine", "reg", "add", *args, "/f"], env=env, capture_output=True,
                       timeout=60)
    subprocess.run(["wineserver", "-w"], env=env, timeout=60)
    if not os.path.isdir(os.path.join(prefix, "drive_c", "windows")):
        raise Failure("wineboot made no prefix")


class Run:
    """One case: a prefix copy, an X server, the disc and the programs."""

    def __init__(self, work, cross, name):
        # The builds for both Windows run the same cases side by side.
        self.dir = os.path.join(work, "cases", os.path.basename(cross), name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.prefix = os.path.join(self.dir, "prefix")
        subprocess.run(["cp", "-a", os.path.join(work, "template"), self.prefix], check=True)
        self.bin = os.path.join(work, "bin")
        self.c = os.path.join(self.prefix, "drive_c")
        self.disc = os.path.join(self.dir, "disc")
        os.makedirs(os.path.join(self.c, "LNCHTMP"))
        os.makedirs(os.path.join(self.c, "RUNWAY"))
        for program in ("runway.exe", "hostchk.exe"):
            shutil.copy(os.path.join(cross, "bin", program), os.path.join(self.c, "RUNWAY"))
        for name in ("boxes", "product", "sentinel"):
            shutil.copy(os.path.join(self.bin, name + ".exe"), os.path.join(self.c, "RUNWAY"))
        write(os.path.join(self.c, "windows", "win.ini"), WIN_INI)
        write(os.path.join(self.c, "windows", "system.ini"), SYSTEM_INI)
        os.symlink(self.disc, os.path.join(self.prefix, "dosdevices", "d:"))
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp",
                                      "-screen", "0", "1024x768x24"], pass_fds=(write_fd,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            self.display = ":" + f.readline().strip()
        self.env = wine_env(self.prefix, self.display)
        self.env.update(PRODUCT_REPORT=r"C:\report.txt", PRODUCT_MS="200")
        self.env.pop("RUNWAY_END_WINDOWS", None)
        self.boxes = None
        self.background = []

    def close(self):
        for p in self.background + ([self.boxes] if self.boxes else []):
            if p.poll() is None:
                p.kill()
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)
        subprocess.run(["wineserver", "-w"], env=self.env, capture_output=True, timeout=30)
        self.xvfb.terminate()
        self.xvfb.wait()

    def product_disc(self, dirs):
        """`dirs`: product directory -> command template of its control file."""
        write(os.path.join(self.disc, "CVN", "CVRT.CFG"),
              b"Test disc: run-time configuration".ljust(42, b"\0") +
              b"\\LNCHTMP".ljust(13, b"\0") + b"SCRIPTS".ljust(10, b"\0"))
        script = ("[W] M  I WIN.INI       WIN.INI\n"
                  "[W]    I SYSTEM.INI    SYSTEM.INI\n")
        write(os.path.join(self.disc, "LNCHTMP", "SCRIPTS", "CVNWIN.INI"), script)
        write(os.path.join(self.disc, "LNCHTMP", "SCRIPTS", "WIN.INI"),
              "[Star Courier]\nDetail=High\n[Desktop]\nWallpaper=(None)\n[windows]\n"
              # Blanks around "=": the registry value is named without them.
              "Beep = no\n")
        write(os.path.join(self.disc, "LNCHTMP", "SCRIPTS", "SYSTEM.INI"),
              "[386Enh]\nMinTimeSlice=40\n")
        for d, command in dirs.items():
            write(os.path.join(self.disc, d, "DEMOCNTL.CVN"),
                  f"[Demo Control File]\nProdName=Test {d}\nWin_Command={command}\n")
            write(os.path.join(self.disc, d, "CVNWIN.INI"), script)
            shutil.copy(os.path.join(self.bin, "product.exe"),
                        os.path.join(self.disc, d, "PRODUCT.EXE"))

    def wine(self, *args, **kw):
        return subprocess.run(["wine", *args], env=self.env, capture_output=True, text=True,
                              timeout=60, **kw)

    def reg_value(self, key, name):
        q = self.wine("reg", "query", key, "/v", name)
        if q.returncode != 0:
            return None
        for line in q.stdout.splitlines():
            parts = line.split(None, 2)
            if parts and parts[0] == name:
                return parts[2] if len(parts) == 3 else ""
        return None

    def set_reg(self, key, name, value):
        if value is None:
            self.wine("reg", "delete", key, "/v", name, "/f")
        else:
            self.wine("reg", "add", key, "/v", name, "/d", value, "/f")

    def start_boxes(self, *answers):
        log = os.path.join(self.c, "boxes.log")
        self.boxes = subprocess.Popen(["wine", r"C:\RUNWAY\boxes.exe", r"C:\boxes.log", *answers],
                                      env=self.env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
        deadline = time.time() + 30
        while not os.path.exists(log):
            if time.time() > deadline:
                raise Failure("the box helper did not start")
            time.sleep(0.05)

    def boxes_log(self):
        path = os.path.join(self.c, "boxes.log")
        return read(path).decode().splitlines() if os.path.exists(path) else []

    def runway(self, *args, start=None, extra_env=None):
        command = ["wine"]
        if start:
            command += ["start", *start]
        command += [r"C:\RUNWAY\runway.exe", *args]
        env = dict(self.env, **(extra_env or {}))
        # The output goes to a file, not a pipe: a process that runway.exe
        # starts inherits Wine's standard error (the session end's wineboot
        # does), and a pipe would wait for it too. The wait is generous: under
        # a loaded machine Wine takes many times its usual few seconds.
        out_path = os.path.join(self.c, "runway.out")
        with open(out_path, "wb") as out:
            p = subprocess.Popen(command, env=env, cwd=self.c, stdout=out, stderr=out)
            try:
                status = p.wait(timeout=120)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
                raise Failure(f"runway.exe did not end within 120 s; its output:\n"
                              f"{read(out_path).decode(errors='replace')}")
        if status != 0:
            # What Wine or runway said is the one clue to a run that ended early.
            print(f"runway.exe ended with status {status}; its output:\n"
                  f"{read(out_path).decode(errors='replace')}")
        return status

    def runway_background(self, *args):
        return subprocess.Popen(["wine", r"C:\RUNWAY\runway.exe", *args], env=self.env, cwd=self.c,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def reports(self):
        path = os.path.join(self.c, "report.txt")
        if not os.path.exists(path):
            return []
        runs = []
        for line in read(path).decode().splitlines():
            if line.startswith("product "):
                runs.append({"product": line[8:], "args": []})
            elif line.startswith("arg "):
                runs[-1]["args"].append(line[4:])
            elif " " in line:
                key, value = line.split(" ", 1)
                plain = key in ("cwd", "cmdline", "module")
                runs[-1][key if plain else value.split("=", 1)[0]] = (
                    value if plain else value.split("=", 1)[1])
        return runs

    def work_files(self):
        return sorted(os.listdir(os.path.join(self.c, "LNCHTMP")))


def expect(what, seen, wanted):
    if seen != wanted:
        raise Failure(f"{what}: saw {seen!r}, expected {wanted!r}")


def expect_restored(run, wallpaper="orig.bmp", beep=None):
    expect("WIN.INI afterwards", read(os.path.join(run.c, "windows", "win.ini")), WIN_INI)
    expect("SYSTEM.INI afterwards", read(os.path.join(run.c, "windows", "system.ini")), SYSTEM_INI)
    expect("[Desktop] Wallpaper in the registry afterwards",
           run.reg_value(DESKTOP, "Wallpaper"), wallpaper)
    expect("[windows] Beep in the registry afterwards", run.reg_value(WINDOWS, "Beep"), beep)
    expect("the work directory afterwards", run.work_files(), [])


def expect_saw_edits(report, directory):
    expect("the product", report["product"], f"D:\\{directory}\\PRODUCT.EXE")
    expect("the product's current directory", report["cwd"], f"D:\\{directory}")
    expect("the product's arguments", report["args"], ["C", "gVGA", "sSB"])
    expect("[Desktop] Wallpaper as the product read it", report["[Desktop] Wallpaper"], "(None)")
    expect("[windows] Beep as the product read it", report["[windows] Beep"], "no")
    expect("[Star Courier] Detail as the product read it", report["[Star Courier] Detail"], "High")
    expect("[386Enh] MinTimeSlice as the product read it", report["[386Enh] MinTimeSlice"], "40")


ARGS = (r"D:\DEMO", "C", "VGA", "SB")
COMMAND = r"c:\DEMO\PRODUCT.EXE h g s"
WINDOW_LINE = f"window Runway|{TITLE}|iconic=1"


def prepare(run):
    run.product_disc({"DEMO": COMMAND})
    run.set_reg(DESKTOP, "Wallpaper", "orig.bmp")
    run.set_reg(WINDOWS, "Beep", None)


def case_normal(run):
    prepare(run)
    # What a run killed in the middle of a copy leaves: a replacement of a
    # process that is gone, removed by the next replacement in its directory.
    leftovers = [os.path.join(run.c, d, ".~rw999999-1.tmp") for d in ("windows", "LNCHTMP")]
    for leftover in leftovers:
        write(leftover, b"half a copy")
    run.start_boxes()
    expect("exit status", run.runway(*ARGS), 0)
    reports = run.reports()
    expect("products started", len(reports), 1)
    expect_saw_edits(reports[0], "DEMO")
    expect("boxes and window", run.boxes_log(), [WINDOW_LINE])
    expect("leftover replacements afterwards", [p for p in leftovers if os.path.exists(p)], [])
    expect_restored(run)


def case_empty_win_ini(run):
    """An empty WIN.INI: its backup says the file is to go, and the registry comes back."""
    prepare(run)
    write(os.path.join(run.c, "windows", "win.ini"), b"")
    run.start_boxes()
    status = run.runway(*ARGS)
    reports = run.reports()
    expect("products started", len(reports), 1)
    expect("[Desktop] Wallpaper as the product read it", reports[0]["[Desktop] Wallpaper"],
           "(None)")
    expect("WIN.INI afterwards", os.path.exists(os.path.join(run.c, "windows", "win.ini")), False)
    expect("[Desktop] Wallpaper in the registry afterwards",
           run.reg_value(DESKTOP, "Wallpaper"), "orig.bmp")
    expect("[windows] Beep in the registry afterwards", run.reg_value(WINDOWS, "Beep"), None)
    expect("the work directory afterwards", run.work_files(), [])


def case_state_unsaveable(run):
    """No mapped value changes unless its earlier state is on the disk first."""
    prepare(run)
    os.makedirs(os.path.join(run.c, "LNCHTMP", ".runway-registry"))
    run.start_boxes()
    # The restore cannot put the saved state back through the directory in
    # its way, says so in its box, and the status tells it.
    expect("exit status", run.runway(*ARGS), EXIT["kExitRestoreFailed"])
    reports = run.reports()
    expect("products started", len(reports), 1)
    expect("[Desktop] Wallpaper as the product read it", reports[0]["[Desktop] Wallpaper"],
           "orig.bmp")
    expect("[Star Courier] Detail as the product read it", reports[0]["[Star Courier] Detail"],
           "High")
    expect("[Desktop] Wallpaper in the registry afterwards",
           run.reg_value(DESKTOP, "Wallpaper"), "orig.bmp")
    expect("[windows] Beep in the registry afterwards", run.reg_value(WINDOWS, "Beep"), None)
    expect("WIN.INI afterwards", read(os.path.join(run.c, "windows", "win.ini")), WIN_INI)


def case_read_only_win_ini(run):
    """A read-only WIN.INI, which runway does not write: the mapped values are
    edited in the registry all the same, and go back although the file cannot
    be copied back. Wine writes the file's own keys into it only where the
    permission bits let it (as root they do not stop it): a file left as it
    was counts as put back, an edited one keeps its backup, named after the
    box, for a later start."""
    prepare(run)
    win_ini = os.path.join(run.c, "windows", "win.ini")
    os.chmod(win_ini, 0o444)
    run.start_boxes()
    status = run.runway(*ARGS)
    reports = run.reports()
    expect("products started", len(reports), 1)
    expect("[Desktop] Wallpaper as the product read it", reports[0]["[Desktop] Wallpaper"],
           "(None)")
    expect("[Desktop] Wallpaper in the registry afterwards",
           run.reg_value(DESKTOP, "Wallpaper"), "orig.bmp")
    expect("[windows] Beep in the registry afterwards", run.reg_value(WINDOWS, "Beep"), None)
    os.chmod(win_ini, 0o644)
    if read(win_ini) == WIN_INI:
        expect("exit status", status, EXIT["kExitDone"])
        expect("boxes and window", run.boxes_log(), [WINDOW_LINE])
        expect_restored(run)
        return
    expect("exit status", status, EXIT["kExitRestoreFailed"])
    expect("boxes and window", run.boxes_log(),
           [WINDOW_LINE, f"box {TITLE}|Error:  Cannot Restore INI Files|unscripted"])
    expect("the work directory afterwards", run.work_files(), ["WIN.INI"])
    expect("the kept backup", read(os.path.join(run.c, "LNCHTMP", "WIN.INI")), WIN_INI)


def case_minimized(run):
    prepare(run)
    run.start_boxes()
    expect("exit status", run.runway(*ARGS, start=["/min", "/wait"]), 0)
    expect("products started", len(run.reports()), 1)
    expect("boxes and window", run.boxes_log(), [WINDOW_LINE])
    expect_restored(run)


def wait_for_product(run, runway):
    """Until the product of the background run `runway` has read its settings."""
    report = os.path.join(run.c, "report.txt")
    deadline = time.time() + 30
    while not os.path.exists(report) or b"MinTimeSlice" not in read(report):
        if time.time() > deadline or runway.poll() is not None:
            raise Failure("the first run's product did not start")
        time.sleep(0.05)


def killed_run(run):
    """A run killed while its product runs: backups and saved state left."""
    prepare(run)
    run.start_boxes()
    run.env["PRODUCT_MS"] = "1500"
    runway = run.runway_background(*ARGS)
    wait_for_product(run, runway)
    runway.send_signal(signal.SIGKILL)
    runway.wait()
    time.sleep(1.8)  # the product ends
    run.env["PRODUCT_MS"] = "200"
    expect("the work directory after the kill", run.work_files(),
           [".runway-registry", "CVNWIN.INI", "SYSTEM.INI", "WIN.INI"])
    expect("[Desktop] Wallpaper after the kill", run.reg_value(DESKTOP, "Wallpaper"), "(None)")


def case_recovery_yes(run):
    killed_run(run)
    run.boxes.kill()
    run.start_boxes("yes")
    expect("exit status", run.runway(*ARGS), 0)
    expect("boxes", [l for l in run.boxes_log() if l.startswith("box ")],
           [f"box {TITLE}|{RECOVERY}|yes"])
    reports = run.reports()
    expect("products started", len(reports), 2)
    expect_saw_edits(reports[1], "DEMO")
    expect_restored(run)


def case_recovery_no(run):
    killed_run(run)
    edited_win_ini = read(os.path.join(run.c, "windows", "win.ini"))
    run.boxes.kill()
    run.start_boxes("no")
    expect("exit status", run.runway(*ARGS), 0)
    expect("boxes", [l for l in run.boxes_log() if l.startswith("box ")],
           [f"box {TITLE}|{RECOVERY}|no"])
    expect("products started", len(run.reports()), 2)
    # No keeps the state the killed run left; this run puts back only its own.
    expect("WIN.INI afterwards", read(os.path.join(run.c, "windows", "win.ini")), edited_win_ini)
    expect("[Desktop] Wallpaper afterwards", run.reg_value(DESKTOP, "Wallpaper"), "(None)")
    expect("[windows] Beep afterwards", run.reg_value(WINDOWS, "Beep"), "no")
    expect("the work directory afterwards", run.work_files(), [])


def case_recovery_cancel(run):
    killed_run(run)
    left = {n: read(os.path.join(run.c, "LNCHTMP", n)) for n in run.work_files()}
    run.boxes.kill()
    run.start_boxes("cancel")
    expect("exit status", run.runway(*ARGS), EXIT["kExitRecoveryCancelled"])
    expect("boxes", [l for l in run.boxes_log() if l.startswith("box ")],
           [f"box {TITLE}|{RECOVERY}|cancel"])
    expect("products started", len(run.reports()), 1)
    expect("the work directory afterwards",
           {n: read(os.path.join(run.c, "LNCHTMP", n)) for n in run.work_files()}, left)
    expect("[Desktop] Wallpaper afterwards", run.reg_value(DESKTOP, "Wallpaper"), "(None)")


def case_second_launch(run):
    """A second launch while the first one runs changes nothing and says so."""
    prepare(run)
    run.start_boxes("ok")
    # Long enough for the second launch to reach its first search under load.
    run.env["PRODUCT_MS"] = "6000"
    first = run.runway_background(*ARGS)
    wait_for_product(run, first)
    live = {n: read(os.path.join(run.c, "LNCHTMP", n)) for n in run.work_files()}
    edited = read(os.path.join(run.c, "windows", "win.ini"))
    expect("the second launch's exit status", run.runway(*ARGS), EXIT["kExitAnotherLaunch"])
    boxes = [l for l in run.boxes_log() if l.startswith("box ")]
    if len(boxes) != 1 or not re.fullmatch(
            r"box runway\|Another launch is running on drive C: \(process \d+\)\.\\n\\n"
            r"Nothing was changed\.\|ok", boxes[0]):
        raise Failure(f"the second launch's boxes: {boxes!r}")
    expect("the first run's backups after the second launch",
           {n: read(os.path.join(run.c, "LNCHTMP", n)) for n in run.work_files()}, live)
    expect("WIN.INI after the second launch", read(os.path.join(run.c, "windows", "win.ini")),
           edited)
    expect("products started", len(run.reports()), 1)
    expect("the first run's exit status", first.wait(timeout=30), 0)
    expect_restored(run)


def case_help(run):
    """--help and --version answer on standard output before the program starts."""
    run.start_boxes()
    for arg, first in (("--help", "Usage: runway CD HD [GRAPHICS [SOUND]]"),
                       ("--version", "runway ")):
        p = subprocess.run(["wine", r"C:\RUNWAY\runway.exe", arg], env=run.env, cwd=run.c,
                           capture_output=True, timeout=120)
        expect(f"{arg}: exit status", p.returncode, 0)
        out = p.stdout.decode(errors="replace").replace("\r\n", "\n")
        expect(f"{arg}: first line", out.splitlines()[0][:len(first)] if out else "", first)
        if arg == "--help":
            for name, status in EXIT.items():
                if name != "kExitHostSetup" and f"\n  {status}  " not in out:
                    raise Failure(f"--help lacks exit status {status} ({name}):\n{out}")
    expect("boxes", [l for l in run.boxes_log() if l.startswith("box ")], [])


def case_no_work_directory(run):
    """Without C:\\LNCHTMP the settings script's copy cannot be written: the box
    as it stands, and on standard error a line that names the directory."""
    prepare(run)
    shutil.rmtree(os.path.join(run.c, "LNCHTMP"))
    run.start_boxes("ok")
    p = subprocess.run(["wine", r"C:\RUNWAY\runway.exe", *ARGS], env=run.env, cwd=run.c,
                       capture_output=True, timeout=120)
    expect("exit status", p.returncode, EXIT["kExitSettingsScript"])
    err = p.stderr.decode(errors="replace")
    if "runway: directory C:\\LNCHTMP does not exist" not in err:
        raise Failure(f"no line names the missing work directory:\n{err}")
    expect("boxes", [l.split("|")[1] for l in run.boxes_log() if l.startswith("box ")],
           ["Cannot Backup SCRIPT File"])
    expect("products started", len(run.reports()), 0)


def start_failure(command, code):
    def case(run):
        run.product_disc({"DEMO": command})
        write(os.path.join(run.disc, "DEMO", "BAD.EXE"), "not a program\n")
        run.start_boxes("ok")
        expect("exit status", run.runway(*ARGS), EXIT["kExitStartFailed"])
        shown = command.replace("c:", "D:", 1).replace(" h g s", " C gVGA sSB")
        expect("boxes", [l for l in run.boxes_log() if l.startswith("box ")],
               [f"box {TITLE}|{shown} - Cannot Start Product - Error Code [{code}]|ok"])
        expect("products started", len(run.reports()), 0)
        # The settings are back at once: nothing waits for the next start.
        expect("the work directory afterwards", run.work_files(), [])
    return case


def case_video_chain(run):
    run.product_disc({"VIDEO": r"c:\VIDEO\PRODUCT.EXE h g s",
                      "VIDPLAY": r"c:\VIDPLAY\PRODUCT.EXE h g s"})
    run.set_reg(DESKTOP, "Wallpaper", "orig.bmp")
    run.set_reg(WINDOWS, "Beep", None)
    run.start_boxes()
    expect("exit status", run.runway(r"D:\VIDEO", "C", "VGA", "SB"), 0)
    reports = run.reports()
    expect("products started", [r["product"] for r in reports],
           [r"D:\VIDEO\PRODUCT.EXE", r"D:\VIDPLAY\PRODUCT.EXE"])
    expect_saw_edits(reports[0], "VIDEO")
    expect_saw_edits(reports[1], "VIDPLAY")
    expect_restored(run)


def sentinel(end_windows):
    def case(run):
        prepare(run)
        stop = os.path.join(run.c, "stop")
        s = subprocess.Popen(["wine", r"C:\RUNWAY\sentinel.exe", r"C:\stop"], env=run.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        run.background.append(s)
        run.start_boxes()
        time.sleep(0.5)
        expect("the sentinel before the run", s.poll(), None)
        extra = {"RUNWAY_END_WINDOWS": "1"} if end_windows else {}
        expect("exit status", run.runway(*ARGS, extra_env=extra), 0)
        expect("products started", len(run.reports()), 1)
        if end_windows:
            # Asked for, the end of the run ends the user's Windows session.
            try:
                s.wait(timeout=60)
            except subprocess.TimeoutExpired:
                raise Failure("RUNWAY_END_WINDOWS=1 left the sentinel running")
            return
        time.sleep(1.0)
        expect("the sentinel after the launcher ended", s.poll(), None)
        write(stop, b"")
        try:
            expect("the sentinel's own end", s.wait(timeout=20), 7)
        except subprocess.TimeoutExpired:
            raise Failure("the sentinel did not answer its stop file")
        expect_restored(run)
    return case


def case_hostchk(run):
    def hostchk():
        p = subprocess.run(["wine", r"C:\RUNWAY\hostchk.exe", "C"], env=run.env, cwd=run.c,
                           input=b"x", capture_output=True, timeout=60)
        return p.returncode, p.stdout.decode(errors="replace") + p.stderr.decode(errors="replace")

    status, out = hostchk()
    expect(f"hostchk's status with Windows on PATH ({out!r})", status, 0)
    expect("the marker", read(os.path.join(run.c, "LNCHTMP", "cvnwin.yes")), b"C:\\windows\r\n")
    os.remove(os.path.join(run.c, "windows", "win.ini"))
    # Not found: the help waits for a key, which standard input gives.
    status, out = hostchk()
    expect("hostchk's status without win.ini", status, 0)
    expect("the marker", read(os.path.join(run.c, "LNCHTMP", "cvnwin.no")), b"NONE\r\n")
    if not out.rstrip().endswith("Press any key to continue . . ."):
        raise Failure(f"hostchk did not ask for a key: {out!r}")


def product_kind(bits):
    """A product of each kind sees every edit, its command line and directory."""
    def case(run):
        prepare(run)
        name = {16: "product16", 32: "product32", 64: "product"}[bits]
        shutil.copy(os.path.join(run.bin, name + ".exe"), os.path.join(run.disc, "DEMO",
                                                                       "PRODUCT.EXE"))
        run.start_boxes()
        expect("exit status", run.runway(*ARGS), 0)
        reports = run.reports()
        expect("products started", len(reports), 1)
        if bits == 16:
            # Its command tail as its PSP holds it, after the program's name.
            expect("the 16-bit product's command line", reports[0].get("cmdline"),
                   "C gVGA sSB")
            reports[0]["args"] = reports[0].pop("cmdline").split()
        expect_saw_edits(reports[0], "DEMO")
        expect("boxes and window", run.boxes_log(), [WINDOW_LINE])
        expect_restored(run)
    return case


def case_winexec_search(run):
    """tests/winexec_search.txt: runway.exe finds each program as Windows does."""
    places = {"current": ("D:\\DEMO", [os.path.join(run.disc, "DEMO")]),
              "windows": ("C:\\WINDOWS", [os.path.join(run.c, "windows")]),
              # A 32-bit process sees syswow64 as its system directory.
              "system": ("C:\\WINDOWS\\SYSTEM32", [os.path.join(run.c, "windows", "system32"),
                                                   os.path.join(run.c, "windows", "syswow64")]),
              "path1": ("C:\\TOOLS", [os.path.join(run.c, "TOOLS")]),
              "path2": ("C:\\MORE", [os.path.join(run.c, "MORE")])}
    # What a 64-bit product started from there by a 32-bit runway.exe calls its file.
    aliases = {"system": ["C:\\WINDOWS\\SYSWOW64"]}
    run.product_disc({"DEMO": COMMAND})
    # No settings script: a start that fails leaves no backups for the next.
    os.remove(os.path.join(run.disc, "DEMO", "CVNWIN.INI"))
    os.remove(os.path.join(run.disc, "LNCHTMP", "SCRIPTS", "CVNWIN.INI"))
    run.env["WINEPATH"] = "C:\\TOOLS;C:\\MORE"
    cases = []
    with open(SEARCH_TABLE) as table:
        for line in table:
            line = line.rstrip("\n")
            if line.startswith("file "):
                role, name = line[5:].split("\\", 1)
                for host_dir in places[role][1]:
                    path = os.path.join(host_dir, *name.split("\\"))
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    shutil.copy(os.path.join(run.bin, "product.exe"), path)
            elif line.startswith("case "):
                command, expected = line[5:].split(" -> ")
                for role, (dos_dir, _) in places.items():
                    command = command.replace("{" + role + "}", dos_dir)
                cases.append((command, expected))
    if not cases:
        raise Failure("no cases in tests/winexec_search.txt")
    run.start_boxes(*["ok"] * len(cases))
    failures = []
    for command, expected in cases:
        before = len(run.reports())
        boxes_before = len([l for l in run.boxes_log() if l.startswith("box ")])
        write(os.path.join(run.disc, "DEMO", "DEMOCNTL.CVN"),
              f"[Demo Control File]\nProdName=Search\nWin_Command={command}\n")
        status = run.runway(*ARGS)
        reports = run.reports()[before:]
        boxes = [l for l in run.boxes_log() if l.startswith("box ")][boxes_before:]
        if expected.isdigit():
            seen = (f"{len(reports)} products, boxes {boxes}" if reports or boxes != [
                f"box {TITLE}|{command} - Cannot Start Product - Error Code [{expected}]|ok"]
                else None)
        else:
            role, name = expected.split("\\", 1)
            wanted = {(d + "\\" + name).upper() for d in [places[role][0]] + aliases.get(role, [])}
            modules = [r.get("module", "").upper() for r in reports]
            seen = (None if len(modules) == 1 and modules[0] in wanted and not boxes
                    else f"started {modules}, boxes {boxes}")
        # A start that fails ends the run with its own status.
        wanted_status = EXIT["kExitStartFailed"] if expected.isdigit() else EXIT["kExitDone"]
        if status != wanted_status or seen is not None:
            failures.append(f"{command} -> {expected}: exit status {status}, {seen}")
    if failures:
        raise Failure("; ".join(failures))


CASES = {
    "normal_run": case_normal,
    "minimized_start": case_minimized,
    "registry_state_unsaveable": case_state_unsaveable,
    "empty_win_ini": case_empty_win_ini,
    "read_only_win_ini": case_read_only_win_ini,
    "recovery_yes": case_recovery_yes,
    "recovery_no": case_recovery_no,
    "recovery_cancel": case_recovery_cancel,
    "second_launch_refused": case_second_launch,
    "help": case_help,
    "no_work_directory": case_no_work_directory,
    "start_file_not_found": start_failure(r"c:\DEMO\NOPE.EXE h g s", 2),
    "start_path_not_found": start_failure(r"c:\NODIR\PRODUCT.EXE h g s", 3),
    "start_not_a_program": start_failure(r"c:\DEMO\BAD.EXE h g s", 11),
    "video_chain": case_video_chain,
    "sentinel_outlives_the_run": sentinel(False),
    "end_windows_on_request": sentinel(True),
    "hostchk": case_hostchk,
    "product_16bit": product_kind(16),
    "product_32bit": product_kind(32),
    "product_64bit": product_kind(64),
    "winexec_search": case_winexec_search,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", required=True, help="directory for prefixes and helpers")
    parser.add_argument("--cross", help="the cross build directory (with bin/runway.exe)")
    parser.add_argument("what", choices=["setup", "case", "list"])
    parser.add_argument("name", nargs="?")
    args = parser.parse_args()
    args.work = os.path.abspath(args.work)
    if args.cross:
        args.cross = os.path.abspath(args.cross)
    if args.what == "list":
        print(";".join(CASES))
        return 0
    missing = tools_missing()
    if missing is not None:
        return missing
    try:
        if args.what == "setup":
            setup(args.work)
            return 0
        if args.name not in CASES:
            print(f"win32 e2e: no case {args.name}")
            return 1
        if not os.path.isfile(os.path.join(args.cross, "bin", "runway.exe")):
            raise Failure("no runway.exe in the cross build")
        run = Run(args.work, args.cross, args.name)
        passed = False
        try:
            CASES[args.name](run)
            passed = True
        finally:
            run.close()
            # A case's prefix copy takes 700 MB: a failing one stays to be looked at.
            if passed:
                shutil.rmtree(run.dir, ignore_errors=True)
    except (Failure, subprocess.TimeoutExpired) as e:
        print(f"win32 e2e {args.name or 'setup'}: {e}")
        return 1
    print(f"win32 e2e {args.name or 'setup'}: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
