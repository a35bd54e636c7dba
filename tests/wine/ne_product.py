#!/usr/bin/env python3
"""Writes the tests' 16-bit Windows product: a Windows 3.x NE executable
assembled here, byte by byte, since no 16-bit compiler is at hand.

Started, it does what a disc's product does first: KERNEL.INITTASK and
USER.INITAPP, then it appends to C:\\report.txt, in the format of
tests/win32/product.c,

    product <its module file name>
    cwd <its DOS drive and directory, from INT 21h functions 19h and 47h>
    cmdline <its command tail, as the PSP holds it>
    win.ini [Desktop] Wallpaper=<GetProfileString>
    ...   (the keys product.c reads, WIN.INI and SYSTEM.INI alike)

and stays for LIFE_MS (a USER timer) before it ends with status 0.

Usage: ne_product.py OUTPUT.EXE
"""

import struct
import sys

LIFE_MS = 2500
REPORT = b"C:\\report.txt"
# (file or None for WIN.INI, section, key): what the test disc's script edits.
VALUES = [
    (None, b"Desktop", b"Wallpaper"),
    (None, b"windows", b"Beep"),
    (None, b"Star Courier", b"Detail"),
    (b"system.ini", b"386Enh", b"MinTimeSlice"),
]

KERNEL, USER = 1, 2  # module reference numbers
INITTASK, GETMODULEFILENAME, GETPROFILESTRING, DOS3CALL, GETPRIVATEPROFILESTRING = (
    91, 49, 58, 102, 128)
INITAPP, SETTIMER, GETMESSAGE = 5, 10, 108
WM_TIMER = 0x0113


class Data:
    """The automatic data segment; its first 16 bytes belong to Windows."""

    def __init__(self):
        self.bytes = bytearray(16)

    def put(self, data):
        offset = len(self.bytes)
        self.bytes += data
        return offset

    def asciiz(self, text):
        return self.put(text + b"\0")

    def space(self, n):
        return self.put(bytes(n))


class Code:
    """Just the 8086 instructions the product needs, with labels for short
    jumps and near calls, and the far calls to imports as relocations."""

    def __init__(self):
        self.bytes = bytearray()
        self.labels = {}
        self.jumps = []  # (position of the displacement, label, size)
        self.imports = []  # (position of the far pointer, module, ordinal)

    def emit(self, *parts):
        for p in parts:
            self.bytes += p if isinstance(p, (bytes, bytearray)) else bytes([p])

    def word(self, value):
        return struct.pack("<H", value & 0xFFFF)

    def label(self, name):
        self.labels[name] = len(self.bytes)

    def jump(self, opcode, name):  # short conditional or unconditional jump
        self.emit(opcode, 0)
        self.jumps.append((len(self.bytes) - 1, name, 1))

    def call_near(self, name):
        self.emit(0xE8, self.word(0))
        self.jumps.append((len(self.bytes) - 2, name, 2))

    def call_far(self, module, ordinal):
        # The loader follows a chain through the offset word; 0xFFFF ends it.
        self.emit(0x9A, self.word(0xFFFF), self.word(0))
        self.imports.append((len(self.bytes) - 4, module, ordinal))

    def dos(self):
        self.call_far(KERNEL, DOS3CALL)

    def mov_ax(self, v): self.emit(0xB8, self.word(v))
    def mov_dx(self, v): self.emit(0xBA, self.word(v))
    def mov_si(self, v): self.emit(0xBE, self.word(v))
    def mov_di(self, v): self.emit(0xBF, self.word(v))
    def push_imm(self, v): self.emit(0x68, self.word(v))  # 186+, as Windows 3.x needs anyway
    def push_ds(self): self.emit(0x1E)

    def resolve(self):
        for pos, name, size in self.jumps:
            delta = self.labels[name] - (pos + size)
            if size == 1:
                if not -128 <= delta <= 127:
                    raise ValueError(f"short jump to {name} out of range")
                self.bytes[pos] = delta & 0xFF
            else:
                self.bytes[pos:pos + 2] = self.word(delta)


def build():
    d = Data()
    hinst = d.space(2)
    cmdptr = d.space(4)  # offset, then segment: what LDS reads
    handle = d.space(2)
    msg = d.space(18)
    report = d.asciiz(REPORT)
    s_product = d.asciiz(b"product ")
    s_cwd = d.asciiz(b"\r\ncwd ")
    s_cmdline = d.asciiz(b"\r\ncmdline ")
    s_end = d.asciiz(b"\r\n")
    s_empty = d.asciiz(b"<none>")
    module = d.space(130)
    cwd = d.space(70)
    cmdline = d.space(130)
    value = d.space(256)
    values = []
    for file, section, key in VALUES:
        line = (file or b"win.ini") + b" [" + section + b"] " + key + b"="
        values.append((d.asciiz(file) if file else None, d.asciiz(section), d.asciiz(key),
                       d.asciiz(line)))

    c = Code()
    c.emit(0x31, 0xED, 0x55)  # xor bp,bp; push bp
    c.call_far(KERNEL, INITTASK)
    c.emit(0x09, 0xC0)  # or ax,ax
    c.jump(0x75, "started")
    c.mov_ax(0x4C01)
    c.dos()
    c.label("started")
    c.emit(0xFC)  # cld
    c.emit(0x89, 0x3E, c.word(hinst))  # mov [hinst],di
    c.emit(0x89, 0x1E, c.word(cmdptr))  # mov [cmdptr],bx
    c.emit(0x8C, 0x06, c.word(cmdptr + 2))  # mov [cmdptr+2],es
    c.emit(0x57)  # push di
    c.call_far(USER, INITAPP)

    # The command tail, up to its CR, copied out of the PSP.
    c.emit(0x1E, 0x07)  # push ds; pop es
    c.mov_di(cmdline)
    c.emit(0x1E)  # push ds
    c.emit(0xC5, 0x36, c.word(cmdptr))  # lds si,[cmdptr]
    c.emit(0xB9, c.word(127))  # mov cx,127
    c.label("copy")
    c.emit(0xAC)  # lodsb
    c.emit(0x3C, 0x0D)  # cmp al,0Dh
    c.jump(0x74, "copied")
    c.emit(0x08, 0xC0)  # or al,al
    c.jump(0x74, "copied")
    c.emit(0xAA)  # stosb
    c.emit(0xE2)  # loop copy
    c.bytes += b"\0"
    c.jumps.append((len(c.bytes) - 1, "copy", 1))
    c.label("copied")
    c.emit(0x1F)  # pop ds

    # The DOS drive and directory: "X:\" and then what function 47h gives.
    c.emit(0xB4, 0x19)  # mov ah,19h
    c.dos()
    c.emit(0x04, ord("A"))  # add al,'A'
    c.emit(0xA2, c.word(cwd))  # mov [cwd],al
    c.emit(0xC7, 0x06, c.word(cwd + 1), c.word(ord(":") | ord("\\") << 8))  # mov word [cwd+1],':\'
    c.mov_si(cwd + 3)
    c.emit(0xB2, 0x00)  # mov dl,0
    c.emit(0xB4, 0x47)  # mov ah,47h
    c.dos()

    # GetModuleFileName(hinst, module, 128)
    c.emit(0xFF, 0x36, c.word(hinst))  # push word [hinst]
    c.push_ds()
    c.push_imm(module)
    c.push_imm(128)
    c.call_far(KERNEL, GETMODULEFILENAME)

    # The report, opened for appending or made.
    c.mov_dx(report)
    c.mov_ax(0x3D01)  # open, write only
    c.dos()
    c.jump(0x73, "opened")
    c.mov_dx(report)
    c.emit(0x31, 0xC9)  # xor cx,cx
    c.emit(0xB4, 0x3C)  # mov ah,3Ch
    c.dos()
    c.jump(0x73, "opened")
    c.mov_ax(0x4C02)
    c.dos()
    c.label("opened")
    c.emit(0xA3, c.word(handle))  # mov [handle],ax
    c.emit(0x89, 0xC3)  # mov bx,ax
    c.mov_ax(0x4202)  # lseek to the end
    c.emit(0x31, 0xC9, 0x31, 0xD2)  # xor cx,cx; xor dx,dx
    c.dos()

    for text in (s_product, module, s_cwd, cwd, s_cmdline, cmdline, s_end):
        c.mov_si(text)
        c.call_near("write")
    for file, section, key, line in values:
        c.mov_si(line)
        c.call_near("write")
        for arg in (section, key, s_empty, value):
            c.push_ds()
            c.push_imm(arg)
        c.push_imm(256)
        if file is None:
            c.call_far(KERNEL, GETPROFILESTRING)
        else:
            c.push_ds()
            c.push_imm(file)
            c.call_far(KERNEL, GETPRIVATEPROFILESTRING)
        c.mov_si(value)
        c.call_near("write")
        c.mov_si(s_end)
        c.call_near("write")
    c.emit(0x8B, 0x1E, c.word(handle))  # mov bx,[handle]
    c.emit(0xB4, 0x3E)  # mov ah,3Eh: close
    c.dos()

    # SetTimer(NULL, 1, LIFE_MS, NULL), then messages until its WM_TIMER.
    c.push_imm(0)
    c.push_imm(1)
    c.push_imm(LIFE_MS)
    c.push_imm(0)
    c.push_imm(0)
    c.call_far(USER, SETTIMER)
    c.emit(0x09, 0xC0)  # or ax,ax
    c.jump(0x74, "exit")
    c.label("wait")
    c.push_ds()
    c.push_imm(msg)
    c.push_imm(0)
    c.push_imm(0)
    c.push_imm(0)
    c.call_far(USER, GETMESSAGE)
    c.emit(0x09, 0xC0)  # or ax,ax: WM_QUIT or an error ends the wait too
    c.jump(0x74, "exit")
    c.emit(0x81, 0x3E, c.word(msg + 2), c.word(WM_TIMER))  # cmp word [msg+2],WM_TIMER
    c.jump(0x75, "wait")
    c.label("exit")
    c.mov_ax(0x4C00)
    c.dos()

    # write: the ASCIIZ string at DS:SI to the report.
    c.label("write")
    c.emit(0x89, 0xF2)  # mov dx,si
    c.emit(0x31, 0xC9)  # xor cx,cx
    c.label("measure")
    c.emit(0x80, 0x3C, 0x00)  # cmp byte [si],0
    c.jump(0x74, "measured")
    c.emit(0x46, 0x41)  # inc si; inc cx
    c.jump(0xEB, "measure")
    c.label("measured")
    c.emit(0x8B, 0x1E, c.word(handle))  # mov bx,[handle]
    c.emit(0xB4, 0x40)  # mov ah,40h
    c.dos()
    c.emit(0xC3)  # ret
    c.resolve()
    return bytes(c.bytes), c.imports, bytes(d.bytes)


def pad(data, align=16):
    return data + bytes(-len(data) % align)


def executable():
    code, imports, data = build()
    relocations = struct.pack("<H", len(imports)) + b"".join(
        struct.pack("<BBHHH", 3, 1, pos, module, ordinal) for pos, module, ordinal in imports)

    # The tables after the 64-byte NE header, offsets relative to it.
    segment_table_size = 2 * 8
    resident = bytes([6]) + b"NEPROD" + struct.pack("<H", 0) + b"\0"
    modules = [b"KERNEL", b"USER"]
    imported = b"\0" + b"".join(bytes([len(m)]) + m for m in modules)
    module_refs = b""
    at = 1
    for m in modules:
        module_refs += struct.pack("<H", at)
        at += 1 + len(m)
    entry = b"\0\0"
    description = b"Runway tests: 16-bit product"
    nonresident = bytes([len(description)]) + description + struct.pack("<H", 0) + b"\0"

    ne_at = 0x80
    seg_table = 0x40
    resident_at = seg_table + segment_table_size
    module_refs_at = resident_at + len(resident)
    imported_at = module_refs_at + len(module_refs)
    entry_at = imported_at + len(imported)
    nonresident_at = entry_at + len(entry)
    tables_end = ne_at + nonresident_at + len(nonresident)

    code_at = (tables_end + 15) // 16 * 16
    data_at = code_at + len(pad(code + relocations))
    segments = (struct.pack("<HHHH", code_at >> 4, len(code), 0x0150, len(code)) +
                struct.pack("<HHHH", data_at >> 4, len(data), 0x0041, len(data)))

    header = b"NE" + bytes([5, 10])
    header += struct.pack("<HHI", entry_at, len(entry), 0)
    header += struct.pack("<HHHH", 0x0302, 2, 0x0400, 0x2000)  # flags, DGROUP, heap, stack
    header += struct.pack("<HHHH", 0, 1, 0, 2)  # CS:IP 1:0000, SS:SP DGROUP:top
    header += struct.pack("<HHH", 2, len(modules), len(nonresident))
    header += struct.pack("<HHHHH", seg_table, resident_at, resident_at, module_refs_at,
                          imported_at)
    header += struct.pack("<IHHH", ne_at + nonresident_at, 0, 4, 0)
    header += bytes([2, 0]) + struct.pack("<HHHH", 0, 0, 0, 0x030A)
    assert len(header) == 0x40

    # The DOS stub: "mov ax,4C01h; int 21h" for a start under plain DOS.
    stub = bytes([0xB8, 0x01, 0x4C, 0xCD, 0x21])
    mz = bytearray(0x40)
    stub_size = 0x40 + len(stub)
    struct.pack_into("<2sHHHHHHHHHHHH", mz, 0, b"MZ", stub_size % 512, (stub_size + 511) // 512,
                     0, 4, 0, 0xFFFF, 0, 0xB8, 0, 0, 0, 0x40)
    struct.pack_into("<I", mz, 0x3C, ne_at)
    image = bytes(mz) + stub
    image += bytes(ne_at - len(image))
    image += header + segments + resident + module_refs + imported + entry + nonresident
    image += bytes(code_at - len(image))
    image += pad(code + relocations)
    image += data
    return image


def main():
    if len(sys.argv) != 2:
        print(__doc__.splitlines()[-1], file=sys.stderr)
        return 2
    with open(sys.argv[1], "wb") as f:
        f.write(executable())
    return 0


if __name__ == "__main__":
    sys.exit(main())
