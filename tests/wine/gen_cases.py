"""Seeded generator of INI files and profile call scripts for the
differential test, weighted towards the bytes where two implementations of
the profile functions could part: duplicates, every kind of blank around
names, "=" and values, quotes, case, lines without "=", comments, empty lines,
each line-end style, a missing final line end, 0x1A, zero bytes, a byte-order
mark, long lines and tiny buffers. A second set holds files with a UTF-8 or
UTF-16 byte-order mark, characters beyond ASCII in names and values, ANSI
bytes that code page 1252 maps beyond Latin-1, and comment lines written as
keys."""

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


# The bytes before the text of a file in each encoding; "ansi" text is bytes
# as they are (code points up to 0xFF).
MARKS = {"ansi": b"", "utf8": b"\xef\xbb\xbf", "utf16le": b"\xff\xfe", "utf16be": b"\xfe\xff"}


def encode_text(text, encoding):
    if encoding == "ansi":
        # Characters as code page 1252 shows them; U+DCxx is the byte xx.
        return as_ansi(text).encode("latin-1")
    if encoding == "utf8":
        # U+DC80 to U+DCFF stand for raw bytes: ANSI bytes in a UTF-8 file.
        return MARKS[encoding] + text.encode("utf-8", "surrogateescape")
    # A lone surrogate stays one.
    codec = "utf-16-le" if encoding == "utf16le" else "utf-16-be"
    return MARKS[encoding] + text.encode(codec, "surrogatepass")


@dataclass
class Case:
    lines: list  # the file as lines, each with its own line end
    reads: list = field(default_factory=list)
    writes: list = field(default_factory=list)
    encoding: str = "ansi"

    def content(self):
        return encode_text("".join(self.lines), self.encoding)


# Code page 1252 from 0x80 to 0x9F; the five bytes it leaves undefined stand
# for the code points of their number.
HIGH_ANSI = ("\u20ac\x81\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030\u0160\u2039\u0152\x8d"
             "\u017d\x8f\x90\u2018\u2019\u201c\u201d\u2022\u2013\u2014\u02dc\u2122\u0161\u203a"
             "\u0153\x9d\u017e\u0178")


def as_ansi(text):
    """A name of a file's text as the ANSI argument that names it, "?" for a
    character that code page 1252 lacks."""
    out = []
    for c in text:
        if 0xdc80 <= ord(c) <= 0xdcff:
            out.append(chr(ord(c) - 0xdc00))
        elif ord(c) < 0x80 or 0xa0 <= ord(c) <= 0xff:
            out.append(c)
        elif c in HIGH_ANSI:
            out.append(chr(0x80 + HIGH_ANSI.index(c)))
        else:
            out.append("?")
    return "".join(out)


@dataclass
class Pools:
    """What the lines and calls of one set of cases are made of."""
    sections: list
    keys: list
    values: list
    write_values: list
    comment_key: float  # how often a written or read key is named like a comment


ANSI_POOLS = None  # set below, once the plain pools are defined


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


def value_text(rng, pools):
    if rng.random() < 0.02:
        return long_text(rng)
    return rng.choice(pools.values)


def make_line(rng, names_used, pools):
    pick = rng.random()
    section = vary_case(rng, rng.choice(pools.sections))
    key = vary_case(rng, rng.choice(pools.keys))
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
                + with_zero(rng, value_text(rng, pools)) + blanks(rng))
    if pick < 0.70:
        names_used["keys"].append(key)
        return blanks(rng) + with_zero(rng, key) + blanks(rng)  # a key without "="
    if pick < 0.76:
        comment = rng.choice(["", " note", key + "=v", "[" + section + "]"])
        names_used["comments"].append(";" + comment.split("=", 1)[0])
        return blanks(rng) + ";" + comment
    if pick < 0.80:
        return blanks(rng) + "=" + value_text(rng, pools)  # the key ""
    if pick < 0.92:
        return blanks(rng, most=4)  # empty or blank line
    return rng.choice(["\x1a", "\x1a\x1a", "#" + key + "=h", key + "=a\x1ab"])


def line_end(rng, style):
    if style == "mixed":
        return rng.choice(["\r\n", "\n", "\r", "\n\r"])
    return style


def argument(rng, pools, kind, used, comments=()):
    """A section or key argument: a name of the file or of the pool, in any case,
    sometimes padded with blanks of every kind; ANSI, as callers pass it."""
    if kind == "section" and rng.random() < 0.03:
        return blanks(rng, ARG_BLANKS)  # the section ""
    if kind == "key" and rng.random() < pools.comment_key:
        # Named like a comment: one of the file's, or a new one.
        if pools is ANSI_POOLS:
            return ";k"
        return as_ansi(rng.choice(list(comments) + [";k", ";c"]))
    if used and rng.random() < 0.7:
        name = rng.choice(used)
    else:
        name = rng.choice(pools.sections if kind == "section" else pools.keys)
    name = as_ansi(vary_case(rng, name))
    if rng.random() < 0.25:
        name = blanks(rng, ARG_BLANKS) + name + blanks(rng, ARG_BLANKS)
    return name


def write_value(rng, pools):
    pick = rng.random()
    if pick < 0.55:
        return rng.choice(pools.write_values)
    if pick < 0.75:  # line breaks and leading blanks
        return (blanks(rng, ARG_BLANKS) + rng.choice(["x", "v", ""])
                + rng.choice(["\r\nb=c", "\nrest", "\rz", "", " \t"]))
    if pick < 0.80:
        return "v" * 33000  # past what a 16-bit length holds
    if pick < 0.90:
        return blanks(rng, ARG_BLANKS) + as_ansi(rng.choice(pools.values))
    return None  # deletes the key


def make_case(rng, pools=None, encoding="ansi"):
    pools = pools or ANSI_POOLS
    names_used = {"sections": [], "keys": [], "comments": []}
    style = rng.choice(["\r\n", "\r\n", "\n", "\r", "mixed"])
    lines = []
    for _ in range(rng.randint(0, 14)):
        lines.append(make_line(rng, names_used, pools) + line_end(rng, style))
    if lines and rng.random() < 0.2:
        lines[-1] = lines[-1].rstrip("\r\n")  # no final line end
    if encoding == "ansi" and rng.random() < 0.08:
        lines.insert(0, "\xef\xbb\xbf")  # a byte-order mark before ANSI bytes
    if rng.random() < 0.05:
        lines.append("\x1a")
    case = Case(lines, encoding=encoding)
    secs, keys, comments = names_used["sections"], names_used["keys"], names_used["comments"]
    for _ in range(rng.randint(4, 10)):
        pick = rng.random()
        default = rng.choice(DEFAULTS)
        if pick < 0.08:
            case.reads.append(Op("R", None, None, default, rng.choice(SIZES)))
        elif pick < 0.16:
            case.reads.append(Op("R", argument(rng, pools, "section", secs), None, default,
                                 rng.choice(SIZES)))
        else:
            size = rng.choice(SIZES + [70000])
            case.reads.append(Op("R", argument(rng, pools, "section", secs),
                                 argument(rng, pools, "key", keys, comments), default, size))
    for _ in range(rng.randint(0, 4)):
        section = argument(rng, pools, "section", secs)
        if rng.random() < 0.07:
            case.writes.append(Op("W", section, None, None))  # deletes the section
        else:
            case.writes.append(Op("W", section, argument(rng, pools, "key", keys, comments),
                                  write_value(rng, pools)))
    return case


ANSI_POOLS = Pools(SECTIONS, KEYS, VALUES, VALUES + ["new", "PSCRIPT", "x y z"], 0.02)

# Names and values beyond ASCII as the file holds them (code points; in a
# UTF-8 file U+DCxx is a raw byte, in UTF-16 a lone surrogate): Latin-1,
# the characters 1252 keeps at 0x80 to 0x9F, one it shows by a best fit
# (U+0100), ones it lacks, wide blanks and an ANSI byte that an ANSI writer
# left in a UTF-8 file. Written values are ANSI bytes.
ENCODED_POOLS = Pools(
    SECTIONS + ["\xc9t", "Gr\xf6\xdfe", "\u20ac", "\u0100b"],
    KEYS + ["cl\xe9", "\u0152k", "\u3000k", "\U0001f600"],
    VALUES + ["C:\\PRODUKT\\\xc9TUDE", "\u20acuro", "\u0100\u0101", "\U0001f600x", "\u3000v\u3000",
              "\xff\xa0", "\x81\x8d", "\udcc9TUDE", "'\xe9'", "\u2018q\u2019"],
    ["C:\\PRODUKT\\\xc9TUDE", "\x80uro", "caf\xe9", "\xff", "\x81\x8d\x9d", "\x93q\x94", "new",
     "\xa0x\xa0", '"\xe9"'],
    0.15)

ENCODINGS = ["utf8", "utf8", "utf16le", "utf16be", "ansi"]


def make_cases(seed, count):
    rng = random.Random(seed)
    return [make_case(rng) for _ in range(count)]


def make_encoded_cases(seed, count):
    rng = random.Random(seed)
    return [make_case(rng, ENCODED_POOLS, rng.choice(ENCODINGS)) for _ in range(count)]
