"""Seeded generator of INI files and profile call scripts for the
differential test, weighted towards the bytes where two implementations of
the profile functions could part: duplicates, every kind of blank around
names, "=" and values, quotes, case, lines without "=", comments, empty lines,
each line-end style, a missing final line end, 0x1A, zero bytes, a byte-order
mark, long lines and tiny buffers."""

import random
from dataclasses import dataclass, field

# The blanks of the profile rules that can stand inside a line.
IN_LINE_BLANKS = [" ", "\t", "\x0b", "\x0c", "\x1a"]
# Arguments are C strings: every blank, line breaks included.
ARG_BLANKS = IN_LINE_BLANKS + ["\r", "\n"]
BLANKS = set(ARG_BLANKS)

SECTIONS = ["windows", "Sec", "a", "b c", "x]y", "t", "Desktop"]
KEYS = ["device", "k", "Key", "k2", "a b", "load", "Run"]
VALUES = ["v", "1", "", '"q"', "'q'", '""x""', "a=b", "val ; x", '"  sp  "', '"open',
          'a"b"', "'", "x y", "#v", "PSCRIPT,pscript,LPT1:"]
DEFAULTS = [None, "", "dflt", "d  ", "'q'", '"q"  ', "  ", "x\t", '"', "''", "a b "]
SIZES = [0, 1, 2, 3, 4, 6, 16, 256, 4096]


@dataclass
class Op:
    kind: str  # "R" read, "W" write
    section: object
    key: object
    third: object  # default (R) or value (W); None is a null pointer
    size: int = 0

    def text(self, file):
        def enc(s):
            return "-" if s is None else "x" + s.encode("latin-1").hex()
        line = f"{self.kind} {file} {enc(self.section)} {enc(self.key)} {enc(self.third)}"
        return line + (f" {self.size}" if self.kind == "R" else "")


@dataclass
class Case:
    lines: list  # the file as lines, each with its own line end
    reads: list = field(default_factory=list)
    writes: list = field(default_factory=list)

    def content(self):
        return "".join(self.lines).encode("latin-1")


def vary_case(rng, name):
    pick = rng.random()
    if pick < 0.5:
        return name
    if pick < 0.7:
        return name.upper()
    if pick < 0.85:
        return name.lower()
    return "".join(c.upper() if rng.random() < 0.5 else c.lower() for c in name)


def blanks(rng, kinds=IN_LINE_BLANKS, most=3):
    if rng.random() < 0.5:
        return ""
    return "".join(rng.choice(kinds) for _ in range(rng.randint(1, most)))


def with_zero(rng, text):
    """Sometimes a zero byte inside or after a name or value."""
    if rng.random() < 0.06:
        at = rng.randint(0, len(text))
        return text[:at] + "\0" + rng.choice(["", "x", " y", "=z"]) + text[at:]
    return text


def long_text(rng):
    return "".join(rng.choice("abcXYZ 019") for _ in range(rng.choice([300, 5000, 40000])))


def value_text(rng):
    if rng.random() < 0.02:
        return long_text(rng)
    return rng.choice(VALUES)


def make_line(rng, names_used):
    pick = rng.random()
    section = vary_case(rng, rng.choice(SECTIONS))
    key = vary_case(rng, rng.choice(KEYS))
    if pick < 0.18:
        names_used["sections"].append(section)
        name = with_zero(rng, section)
        tail = rng.choice(["", "", "", " trailing", "]"])
        return blanks(rng) + "[" + blanks(rng) + name + blanks(rng) + "]" + tail
    if pick < 0.21:
        return blanks(rng) + "[" + blanks(rng) + "]"  # the "" section
    if pick < 0.23:
        return blanks(rng) + "[" + section  # no closing bracket
    if pick < 0.60:
        names_used["keys"].append(key)
        return (blanks(rng) + with_zero(rng, key) + blanks(rng) + "=" + blanks(rng)
                + with_zero(rng, value_text(rng)) + blanks(rng))
    if pick < 0.70:
        names_used["keys"].append(key)
        return blanks(rng) + with_zero(rng, key) + blanks(rng)  # a key without "="
    if pick < 0.76:
        return blanks(rng) + ";" + rng.choice(["", " note", key + "=v", "[" + section + "]"])
    if pick < 0.80:
        return blanks(rng) + "=" + value_text(rng)  # the key ""
    if pick < 0.92:
        return blanks(rng, most=4)  # empty or blank line
    return rng.choice(["\x1a", "\x1a\x1a", "#" + key + "=h", key + "=a\x1ab"])


def line_end(rng, style):
    if style == "mixed":
        return rng.choice(["\r\n", "\n", "\r", "\n\r"])
    return style


def argument(rng, pool, used):
    """A section or key argument: a name of the file or of the pool, in any case,
    sometimes padded with blanks of every kind."""
    if pool is SECTIONS and rng.random() < 0.03:
        return blanks(rng, ARG_BLANKS)  # the section ""
    if pool is KEYS and rng.random() < 0.02:
        return ";k"  # named like a comment
    if used and rng.random() < 0.7:
        name = rng.choice(used)
    else:
        name = rng.choice(pool)
    name = vary_case(rng, name)
    if rng.random() < 0.25:
        name = blanks(rng, ARG_BLANKS) + name + blanks(rng, ARG_BLANKS)
    return name


def write_value(rng):
    pick = rng.random()
    if pick < 0.55:
        return rng.choice(VALUES + ["new", "PSCRIPT", "x y z"])
    if pick < 0.75:  # line breaks and leading blanks
        return (blanks(rng, ARG_BLANKS) + rng.choice(["x", "v", ""])
                + rng.choice(["\r\nb=c", "\nrest", "\rz", "", " \t"]))
    if pick < 0.80:
        return "v" * 33000  # past what a 16-bit length holds
    if pick < 0.90:
        return blanks(rng, ARG_BLANKS) + rng.choice(VALUES)
    return None  # deletes the key


def make_case(rng):
    names_used = {"sections": [], "keys": []}
    style = rng.choice(["\r\n", "\r\n", "\n", "\r", "mixed"])
    lines = []
    for _ in range(rng.randint(0, 14)):
        lines.append(make_line(rng, names_used) + line_end(rng, style))
    if lines and rng.random() < 0.2:
        lines[-1] = lines[-1].rstrip("\r\n")  # no final line end
    if rng.random() < 0.08:
        lines.insert(0, "\xef\xbb\xbf")  # byte-order mark
    if rng.random() < 0.05:
        lines.append("\x1a")
    case = Case(lines)
    secs, keys = names_used["sections"], names_used["keys"]
    for _ in range(rng.randint(4, 10)):
        pick = rng.random()
        default = rng.choice(DEFAULTS)
        if pick < 0.08:
            case.reads.append(Op("R", None, None, default, rng.choice(SIZES)))
        elif pick < 0.16:
            case.reads.append(Op("R", argument(rng, SECTIONS, secs), None, default,
                                 rng.choice(SIZES)))
        else:
            size = rng.choice(SIZES + [70000])
            case.reads.append(Op("R", argument(rng, SECTIONS, secs), argument(rng, KEYS, keys),
                                 default, size))
    for _ in range(rng.randint(0, 4)):
        section = argument(rng, SECTIONS, secs)
        if rng.random() < 0.07:
            case.writes.append(Op("W", section, None, None))  # deletes the section
        else:
            case.writes.append(Op("W", section, argument(rng, KEYS, keys), write_value(rng)))
    return case


def make_cases(seed, count):
    rng = random.Random(seed)
    return [make_case(rng) for _ in range(count)]
