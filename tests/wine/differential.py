#!/usr/bin/env python3
"""Differential test of the profile functions: generated INI files and call
scripts go through this project's functions (the native op runner) and
through a real implementation (the same runner built with MinGW-w64, under
Wine), all cases in one batch. Every read of the same file must give the same
result in both, and a value the project wrote must read back under Wine as it
was written. Files with a UTF-8 or UTF-16 byte-order mark are among them:
the bytes a project's write leaves must read under Wine as the ANSI text
that was written. Where the profile rules deliberately differ from Wine the
difference is known by its rule and not counted; any other divergence fails,
with a minimized reproducer."""

import argparse
import os
import re
import subprocess
import sys
import tempfile
from dataclasses import dataclass, replace

# The source tree stays as it is: no byte-code cache beside the generator.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_cases as gen  # noqa: E402

SKIP = 77
READBACK_DEFAULT = "<none>"


def trim(s):
    return s.strip("".join(gen.BLANKS))


def as_read(value):
    """What a read gives for a value written with these bytes."""
    value = value.lstrip("".join(gen.BLANKS))
    for brk in ("\r", "\n"):
        value = value.split(brk, 1)[0]
    value = trim(value)
    if len(value) >= 2 and value[0] in "\"'" and value[-1] == value[0]:
        value = value[1:-1]
    return value


def has_empty_header(case):
    for line in case.lines:
        text = trim(line)
        if text.startswith("[") and "]" in text:
            name = trim(text[1:text.rindex("]")]).split("\0", 1)[0]
            if name == "":
                return True
    return False


def text_of(content):
    """A file's characters as Wine reads them (ANSI bytes as code points up
    to 0xFF, which is all that the checks below look at beyond ASCII)."""
    if content.startswith(gen.MARKS["utf8"]):
        return content[3:].decode("utf-8", "replace")
    for encoding, codec in (("utf16le", "utf-16-le"), ("utf16be", "utf-16-be")):
        if content.startswith(gen.MARKS[encoding]):
            body = content[2:len(content) - len(content) % 2]
            return body.decode(codec, "surrogatepass")
    return content.decode("latin-1")


def section_lines(content, section):
    """The lines of the first section named `section` under the profile rules,
    or None when there is none."""
    text = text_of(content)
    wanted, body = trim(section).lower(), None
    for line in re.split(r"\r\n|\r|\n", text):
        t = trim(line)
        if t.startswith("[") and t.rfind("]") > 0:
            if body is not None:
                return body
            if trim(t[1:t.rindex("]")]).split("\0", 1)[0].lower() == wanted:
                body = []
        elif body is not None:
            body.append(t)
    return body


def first_key_unnamed(content, section):
    """Whether the first key line with "=" in the section has an empty name, or
    it has none."""
    for t in section_lines(content, section) or []:
        if t and t[0] != ";" and "=" in t:
            return trim(t.split("=", 1)[0]).split("\0", 1)[0] == ""
    return True


def deliberate_read_difference(contents, op, ours, theirs):
    """The rule under which the two engines may read this call differently,
    on a file with any of these contents."""
    if op.section is not None and trim(op.section) == "":
        return "R13"
    if op.key is not None and trim(op.key).startswith(";"):
        return "R5"  # they read a comment line as a key
    if op.key is not None and op.third and op.third.strip(" ") == "":
        # The real functions keep the first space of a default made of spaces.
        return "R9"
    if op.key is None and op.section is not None and trim(op.section) != op.section:
        return "R2"  # they take the section of a listing untrimmed
    if op.key is None and listing_difference(contents, op, ours, theirs):
        return "listings"
    on, ob = parsed(ours)
    tn, tb = parsed(theirs)
    if op.size >= 2 and on == op.size - 1 and tn == on - 1 and ob[:tn] == tb[:tn]:
        # Their quote removal takes one character too many when the buffer
        # just holds the value without its quotes.
        return "R10"
    return None


def parsed(result):
    number, _, data = result.partition(" ")
    return int(number), bytes.fromhex(data[1:]) if data else b""


def listing_difference(contents, op, ours, theirs):
    """Whether two listings differ only where the listing rules part from the
    real functions on purpose."""
    on, ob = parsed(ours)
    tn, tb = parsed(theirs)
    if (op.section is not None and tb[:tn] in (op.third or "").encode("latin-1")
            and (on == 0 or any(first_key_unnamed(c, op.section) for c in contents))):
        # They give the default for a section without keys, one whose first key
        # has an empty name, or a buffer no name fits: a value, not a list.
        return True
    if on == tn and ob[:on] == tb[:tn]:
        return True  # their ANSI function drops the second zero of a cut or empty list
    if tn == op.size - 2 and ob[:tn] == tb[:tn]:
        return True  # they take a list that just fits for one cut short
    # They list empty names, which end the list for its reader.
    theirs_names = b"\0".join(n for n in tb[:tn].split(b"\0") if n)
    ours_names = b"\0".join(n for n in ob[:on].split(b"\0") if n)
    if theirs_names == ours_names or (tn == op.size - 2 and ours_names.startswith(theirs_names)):
        return True
    return False


def deliberate_write_difference(case):
    """The rule under which the files the two engines wrote may read differently."""
    for op in case.writes:
        if trim(op.section) == "":
            return "R13"
    if has_empty_header(case):
        return "R13"  # the real functions write a "[]" section without its header
    for op in case.writes:
        if op.third is None and any(n is not None and trim(n) != n for n in (op.section, op.key)):
            return "R2"  # they take the names of a deletion untrimmed
    for op in case.writes:
        for name in (op.section, op.key):
            if name and trim(name) != name.strip(" \t"):
                # They trim only spaces and tabs from a name they write and
                # keep the other blanks, so the name reads as another.
                return "W5"
    if "\0" in text_of(case.content()):
        # They rebuild the file from names and values cut at zero bytes,
        # which loses the bytes after them and so changes what reads.
        return "W4"
    for op in case.writes:
        if op.third is not None and len(op.third) >= 32767:
            return "W12"
    for op in case.writes:
        if op.third is not None and any(c in op.third.lstrip("".join(gen.BLANKS)) for c in "\r\n"):
            return "W6"
    return None


@dataclass
class Divergence:
    what: str
    op: object
    project: str
    wine: str

    def show(self):
        return (f"  {self.what}: {describe(self.op)}\n    project: {self.project}\n"
                f"    wine:    {self.wine}")


def describe(op):
    if op is None:
        return ""
    if op.kind == "R":
        return (f"GetPrivateProfileString({op.section!r}, {op.key!r}, {op.third!r}, "
                f"size {op.size})")
    return f"WritePrivateProfileString({op.section!r}, {op.key!r}, {short(op.third)})"


def short(value):
    if isinstance(value, str) and len(value) > 60:
        return repr(value[:20]) + f"... ({len(value)} characters)"
    return repr(value)


def decoded(result):
    number, _, data = result.partition(" ")
    if not data:
        return number
    text = bytes.fromhex(data[1:]).decode("latin-1")
    return f"{number} {short(text)}"


class Engines:
    def __init__(self, native, windows_exe, wine, prefix):
        self.native, self.windows_exe, self.wine, self.prefix = native, windows_exe, wine, prefix
        self.calls = 0

    def run(self, workdir, script, wine_script=None):
        """Runs a script through each engine, both at once; their results."""
        wine_script = script if wine_script is None else wine_script
        self.calls += len(script)
        env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all")
        win_dir = "Z:" + workdir.replace("/", "\\") + "\\"
        native = subprocess.Popen([self.native, workdir + "/"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        wine = subprocess.Popen([self.wine, self.windows_exe, win_dir], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, env=env, text=True)
        # Both read all their input before they answer.
        for proc, lines in ((native, script), (wine, wine_script)):
            proc.stdin.write("\n".join(lines) + "\n")
            proc.stdin.close()
        ours, theirs = native.stdout.read().splitlines(), wine.stdout.read().splitlines()
        for name, proc, out in (("project", native, ours), ("wine", wine, theirs)):
            if proc.wait() != 0 or len(out) != len(script):
                sys.exit(f"the {name} op runner failed (status {proc.returncode}, "
                         f"{len(out)} of {len(script)} results)")
        return ours, theirs


def readback_ops(case, native_results):
    """Reads of the keys the project wrote whose value a read must give back,
    with what it must give."""
    known = {}
    for op, result in zip(case.writes, native_results):
        sec = trim(op.section).lower()
        if op.key is None:
            for k in [k for k in known if k[0] == sec]:
                known[k] = None  # a later section of that name may show now
            continue
        k = (sec, trim(op.key).lower())
        known[k] = (op, as_read(op.third)) if op.third is not None and result == "1" else None
    checks = []
    for entry in known.values():
        if entry is None:
            continue
        op, expected = entry
        size = 70000 if len(expected) > 4000 else 4096
        checks.append((gen.Op("R", op.section, op.key, READBACK_DEFAULT, size), expected))
    return checks


def run_batch(engines, cases, counts):
    """All cases in two runs of each engine; the divergences not explained by a rule."""
    with tempfile.TemporaryDirectory(prefix="profile-wine-") as workdir:
        for i, case in enumerate(cases):
            for stem in ("c", "p", "w"):
                with open(os.path.join(workdir, f"{stem}{i}.ini"), "wb") as f:
                    f.write(case.content())
        # First the original file is read, and each engine writes its own copy.
        native_script, wine_script, spans = [], [], []
        for i, case in enumerate(cases):
            spans.append(len(native_script))
            native_script += [op.text(f"c{i}.ini") for op in case.reads]
            wine_script += [op.text(f"c{i}.ini") for op in case.reads]
            native_script += [op.text(f"p{i}.ini") for op in case.writes]
            wine_script += [op.text(f"w{i}.ini") for op in case.writes]
        ours, theirs = engines.run(workdir, native_script, wine_script)
        failures = {}
        second, plan = [], []
        for i, case in enumerate(cases):
            start = spans[i]
            found = []
            for j, op in enumerate(case.reads):
                a, b = ours[start + j], theirs[start + j]
                if a != b:
                    rule = deliberate_read_difference([case.content()], op, a, b)
                    if rule:
                        counts[rule] = counts.get(rule, 0) + 1
                    else:
                        found.append(Divergence("read of the original file", op, decoded(a),
                                                decoded(b)))
            written = start + len(case.reads)
            native_writes = ours[written:written + len(case.writes)]
            wine_writes = theirs[written:written + len(case.writes)]
            for op, a, b in zip(case.writes, native_writes, wine_writes):
                if a != b:
                    found.append(Divergence("write result", op, a, b))
            if found:
                failures[i] = found
            # Then both engines read both written files.
            checks = readback_ops(case, native_writes)
            reads = case.reads + [op for op, _ in checks]
            plan.append((i, len(second), reads, checks))
            second += [op.text(f"p{i}.ini") for op in reads]
            second += [op.text(f"w{i}.ini") for op in reads]
        ours2, theirs2 = engines.run(workdir, second)
        for i, at, reads, checks in plan:
            case = cases[i]
            written = {}
            for stem in ("p", "w"):
                with open(os.path.join(workdir, f"{stem}{i}.ini"), "rb") as f:
                    written[stem] = f.read()
            found = failures.setdefault(i, [])
            n = len(reads)
            for j, op in enumerate(reads):
                for what, k, stem in (("read of the file the project wrote", at + j, "p"),
                                      ("read of the file Wine wrote", at + n + j, "w")):
                    if ours2[k] != theirs2[k]:
                        rule = deliberate_read_difference([written[stem]], op, ours2[k], theirs2[k])
                        if rule:
                            counts[rule] = counts.get(rule, 0) + 1
                        else:
                            found.append(Divergence(what, op, decoded(ours2[k]),
                                                    decoded(theirs2[k])))
                # What Wine reads from the project's file against what it reads
                # from its own.
                if theirs2[at + j] != theirs2[at + n + j]:
                    rule = (deliberate_read_difference(list(written.values()), op, theirs2[at + j],
                                                       theirs2[at + n + j])
                            or deliberate_write_difference(case))
                    if rule:
                        counts[rule] = counts.get(rule, 0) + 1
                    else:
                        found.append(Divergence("Wine's read of the project's file and of its own",
                                                op, decoded(theirs2[at + j]),
                                                decoded(theirs2[at + n + j])))
            for j, (op, expected) in enumerate(checks):
                got = theirs2[at + len(case.reads) + j]
                want = f"{len(expected)} x" + (expected.encode("latin-1") + b"\0").hex()
                if not got.startswith(want):
                    if deliberate_read_difference([written["p"]], op, want, got):
                        counts["R13"] = counts.get("R13", 0) + 1
                    else:
                        found.append(Divergence("a written value read back under Wine", op,
                                                f"written {short(expected)}", decoded(got)))
            if not found:
                del failures[i]
        return failures


def minimize(engines, case):
    """The case with every write, read and line left out that the failure does not need."""
    def fails(trial):
        return bool(run_batch(engines, [trial], {}))

    changed = True
    while changed:
        changed = False
        for attr in ("writes", "reads", "lines"):
            i = 0
            while i < len(getattr(case, attr)):
                items = getattr(case, attr)
                trial = replace(case, **{attr: items[:i] + items[i + 1:]})
                if fails(trial):
                    case, changed = trial, True
                else:
                    i += 1
    return case


def ensure_prefix(wine, prefix):
    if os.path.exists(os.path.join(prefix, "system.reg")):
        return
    os.makedirs(prefix, exist_ok=True)
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    subprocess.run([wine, "wineboot", "-i"], env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--native", required=True)
    parser.add_argument("--windows-exe", default="")
    parser.add_argument("--wine", default="")
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--cases", type=int, default=int(os.environ.get("PROFILE_WINE_CASES", 1200)))
    parser.add_argument("--seed", type=int, default=int(os.environ.get("PROFILE_WINE_SEED", 14)))
    parser.add_argument("--encoded-cases", type=int,
                        default=int(os.environ.get("PROFILE_WINE_ENCODED_CASES", 800)))
    args = parser.parse_args()

    missing = [what for what, path in (("wine", args.wine), ("MinGW-w64 build of the op runner",
                                                              args.windows_exe))
               if not path or not os.path.exists(path)]
    if missing:
        note = "profile differential test: " + " and ".join(missing) + " missing"
        if os.environ.get("CI"):
            print(note + "; under CI this is a failure", flush=True)
            return 1
        print(note + ": SKIPPED", flush=True)
        return SKIP

    prefix = os.environ.get("RUNWAY_TEST_WINEPREFIX") or args.prefix
    ensure_prefix(args.wine, prefix)
    # One Wine server for the whole test: a server that ends between two runs
    # can drop the next one's connection.
    server = os.path.join(os.path.dirname(args.wine), "wineserver")
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    if os.path.exists(server):
        subprocess.run([server, "-p"], env=env, check=False)
    try:
        return compare(Engines(args.native, args.windows_exe, args.wine, prefix), args)
    finally:
        if os.path.exists(server):
            subprocess.run([server, "-k"], env=env, check=False, stderr=subprocess.DEVNULL)


def compare(engines, args):
    cases = gen.make_cases(args.seed, args.cases)
    cases += gen.make_encoded_cases(args.seed, args.encoded_cases)
    counts = {}
    failures = run_batch(engines, cases, counts)
    summary = ", ".join(f"{rule} {n}" for rule, n in sorted(counts.items())) or "none"
    kinds = ", ".join(f"{sum(c.encoding == e for c in cases[args.cases:])} {e}"
                      for e in sorted(set(gen.ENCODINGS)))
    print(f"{len(cases)} cases (seed {args.seed}; {args.encoded_cases} with names and values "
          f"beyond ASCII: {kinds}), {engines.calls} calls through both engines; "
          f"deliberate differences, not counted: {summary}")
    if not failures:
        return 0
    if os.environ.get("PROFILE_WINE_ALL"):
        for i, found in failures.items():
            print(f"case {i}: file {cases[i].content()!r}")
            for op in cases[i].writes:
                print(f"  call {describe(op)}")
            print("\n".join(d.show() for d in found))
        return 1
    print(f"{len(failures)} cases diverge; the first ones, minimized:")
    for i in list(failures)[:3]:
        small = minimize(engines, cases[i])
        print(f"case {i}: file {small.content()!r}")
        for op in small.reads + small.writes:
            print(f"  call {describe(op)}")
        for d in run_batch(engines, [small], {}).get(0, []):
            print(d.show())
    return 1


if __name__ == "__main__":
    sys.exit(main())
