#!/usr/bin/env python3
"""runway's boxes as desktop dialogs: runs the built runway without a terminal
on its own Xvfb display with the real zenity, answers each dialog with the keys
a user would press on its buttons (xdotool), and checks what each dialog shows
and what the answer did. A screenshot of each dialog is left in the work
directory as CASE-N.png.

Usage: dialogs.py --runway BIN --source DIR --work DIR [CASE...]
Exit status 0 when every case holds, 1 when one does not, 77 (skipped) when
Xvfb, zenity, xdotool or xwd is missing outside CI.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TITLE = "Corvane Product Launcher"
RECOVERY = ("Product was previously exited abnormally!!\n\n"
            "Would you like to restore the Windows INI files?")
TOOLS = ("Xvfb", "zenity", "xdotool", "xwd")
# Keys on a dialog whose first button has the focus: the first, second or
# third button, or Escape.
FIRST, SECOND, THIRD, ESCAPE = ["space"], ["Tab", "space"], ["Tab", "Tab", "space"], ["Escape"]


class Failure(Exception):
    pass


def expect(what, seen, wanted):
    if seen != wanted:
        raise Failure(f"{what}: saw {seen!r}, expected {wanted!r}")


def exit_statuses(source):
    import re
    with open(os.path.join(source, "host", "exit_status.h"), encoding="utf-8") as header:
        return {m.group(1): int(m.group(2))
                for m in re.finditer(r"constexpr int (kExit\w+) = (\d+);", header.read())}


class Display:
    """An Xvfb server of its own."""

    def __init__(self):
        read, write = os.pipe()
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0",
                                        "1024x768x24", "-nolisten", "tcp"],
                                       pass_fds=(write,), stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as f:
            number = f.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        self.name = ":" + number.decode()

    def close(self):
        self.server.terminate()
        self.server.wait(timeout=10)


def xdotool(display, *args):
    p = subprocess.run(["xdotool", *args], env={"DISPLAY": display, "PATH": os.environ["PATH"]},
                       capture_output=True, text=True)
    return p.returncode, p.stdout.strip()


def dialog_arguments(pid):
    """What the dialog was asked to show: its title, text and buttons."""
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        words = [w.decode() for w in f.read().split(b"\0") if w]
    shown = {"title": None, "text": None, "buttons": []}
    for w in words:
        if w.startswith("--title="):
            shown["title"] = w[len("--title="):]
        elif w.startswith("--text="):
            shown["text"] = w[len("--text="):]
        elif w.startswith("--extra-button="):
            shown["buttons"].append(w[len("--extra-button="):])
    return shown


def answer_dialogs(display, runway, answers, work, case):
    """Answers each dialog in turn; returns what each one showed."""
    shown = []
    for n, keys in enumerate(answers, 1):
        deadline = time.time() + 30
        window = None
        while time.time() < deadline and runway.poll() is None:
            rc, out = xdotool(display, "search", "--name", f"^{TITLE}$")
            if rc == 0 and out:
                window = out.split()[-1]
                break
            time.sleep(0.1)
        if window is None:
            if runway.poll() is None:
                raise Failure(f"dialog {n} never appeared within 30 s")
            # What runway said is the one clue to why it showed nothing.
            out, err = runway.communicate()
            raise Failure(f"dialog {n} never appeared: runway ended with status "
                          f"{runway.returncode}; standard error:\n"
                          f"{err.decode(errors='replace')}")
        time.sleep(0.5)  # drawn
        rc, pid = xdotool(display, "getwindowpid", window)
        if rc != 0:
            raise Failure(f"dialog {n}: no process for window {window}")
        seen = dialog_arguments(int(pid))
        seen["program"] = os.path.basename(open(f"/proc/{pid}/cmdline", "rb").read()
                                           .split(b"\0")[0].decode())
        shown.append(seen)
        _, geometry = xdotool(display, "getwindowgeometry", "--shell", window)
        g = dict(line.split("=") for line in geometry.splitlines())
        dump = os.path.join(work, f"{case}-{n}.xwd")
        subprocess.run(["xwd", "-root", "-silent", "-display", display, "-out", dump], check=True)
        subprocess.run([sys.executable, os.path.join(HERE, "xwd_png.py"), dump,
                        os.path.join(work, f"{case}-{n}.png"), str(int(g["X"]) - 10),
                        str(int(g["Y"]) - 10), str(int(g["WIDTH"]) + 20),
                        str(int(g["HEIGHT"]) + 20)], check=True)
        os.remove(dump)
        xdotool(display, "windowfocus", "--sync", window)
        xdotool(display, "key", "--window", window, *keys)
        # Gone before the next one is looked for.
        while time.time() < deadline:
            rc, out = xdotool(display, "search", "--name", f"^{TITLE}$")
            if window not in out.split():
                break
            time.sleep(0.1)
    return shown


def run_case(args, name, setup, answers, boxes, status, err_has):
    work = os.path.join(args.work, name)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    shutil.copytree(os.path.join(args.source, "examples", "disc"), os.path.join(work, "D"))
    shutil.copytree(os.path.join(args.source, "examples", "hd"), os.path.join(work, "C"))
    setup(work)
    display = Display()
    try:
        env = {"PATH": "/usr/bin:/bin", "HOME": work, "DISPLAY": display.name,
               "RUNWAY_DRIVE_C": os.path.join(work, "C"),
               "RUNWAY_DRIVE_D": os.path.join(work, "D")}
        for name_ in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name_ in os.environ:
                env[name_] = os.environ[name_]
        # No terminal: standard input is not one.
        runway = subprocess.Popen([args.runway, r"D:\DEMO", "C", "VGA", "SB"], env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        try:
            shown = answer_dialogs(display.name, runway, answers, work, name)
            out, err = runway.communicate(timeout=60)
        finally:
            if runway.poll() is None:
                runway.kill()
                runway.wait()
        err = err.decode(errors="replace")
        expect("the dialogs", shown, boxes)
        if runway.returncode != status:
            raise Failure(f"exit status {runway.returncode}, expected {status}; "
                          f"standard error:\n{err}")
        for line in err_has:
            if line not in err:
                raise Failure(f"standard error lacks {line!r}:\n{err}")
        _, left = xdotool(display.name, "search", "--name", f"^{TITLE}$")
        expect("dialogs left open", left, "")
    finally:
        display.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runway", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        print(f"desktop dialogs: {', '.join(missing)} missing", file=sys.stderr)
        return 1 if os.environ.get("CI") else 77
    status = exit_statuses(args.source)

    def leftovers(work):
        shutil.copy(os.path.join(work, "C", "WINDOWS", "WIN.INI"),
                    os.path.join(work, "C", "LNCHTMP", "WIN.INI"))

    def no_record(work):
        os.remove(os.path.join(work, "D", "CVN", "CVRT.CFG"))

    def no_product(work):
        with open(os.path.join(work, "D", "DEMO", "DEMOCNTL.CVN"), "w", newline="") as f:
            f.write("[Demo Control File]\r\nProdName=Star Courier Demo\r\n"
                    "Win_Command=c:\\DEMO\\NONE.SH h g s\r\n")

    question = {"program": "zenity", "title": TITLE, "text": RECOVERY,
                "buttons": ["Yes", "No", "Cancel"]}
    cases = {
        "recovery_yes": (leftovers, [FIRST], [question], status["kExitDone"],
                         ["-> Yes (desktop dialog)", "put back from the earlier run",
                          "product started"]),
        "recovery_no": (leftovers, [SECOND], [question], status["kExitDone"],
                        ["-> No (desktop dialog)", "deleted the earlier run's saved copy",
                         "product started"]),
        "recovery_cancel": (leftovers, [THIRD], [question], status["kExitRecoveryCancelled"],
                            ["-> Cancel (desktop dialog)"]),
        "recovery_escape": (leftovers, [ESCAPE], [question], status["kExitRecoveryCancelled"],
                            ["-> Cancel (desktop dialog)"]),
        "error_box": (no_record, [FIRST],
                      [{"program": "zenity", "title": TITLE,
                        "text": "Cannot Access Configuration File", "buttons": ["OK"]}],
                      status["kExitConfiguration"], ["-> OK (desktop dialog)"]),
        "start_failure": (no_product, [FIRST],
                          [{"program": "zenity", "title": TITLE,
                            "text": r"D:\DEMO\NONE.SH C gVGA sSB - Cannot Start Product - "
                                    "Error Code [2]", "buttons": ["OK"]}],
                          status["kExitStartFailed"],
                          ["-> OK (desktop dialog)", "put back: C:\\WINDOWS/WIN.INI"]),
    }
    failed = 0
    for name in args.cases or list(cases):
        try:
            run_case(args, name, *cases[name])
            print(f"desktop dialogs {name}: ok")
        except (Failure, subprocess.SubprocessError, OSError) as e:
            failed += 1
            print(f"desktop dialogs {name}: {e}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
