#!/usr/bin/env python3
"""Small made-up .xls and .csv files, each built here byte by byte, read by the readers
(through xls_dump) and checked value by value, or refused with the fault they hold:
damaged compound files, BIFF8 records that run on in CONTINUE, formula results, 1904 dates,
encryption, the container-less streams of Excel 2-4 and the CSV rules.

    xls_reader_cases.py XLS_DUMP
"""
import os
import re
import struct
import subprocess
import sys
import tempfile

END, FREE, FATSECT = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD


# --- BIFF records -------------------------------------------------------------------------

def rec(rtype, data=b""):
    return struct.pack("<HH", rtype, len(data)) + data


def u16(*values):
    return struct.pack("<" + "H" * len(values), *values)


def text8(s, encoding="latin-1"):
    """A BIFF8 text with a 16-bit count, 8-bit characters."""
    return u16(len(s)) + b"\x00" + s.encode(encoding)


def bof8(kind):
    return rec(0x0809, u16(0x0600, kind, 0x1234, 1997) + b"\x00" * 8)


def xf8(format_id):
    return rec(0x00E0, u16(0, format_id) + b"\x00" * 16)


def rk_int(n):
    return ((n << 2) | 0x02) & 0xFFFFFFFF


def workbook8(globals_records, sheets):
    """A BIFF8 workbook stream: the globals, then each sheet (name, its records) with the
    BOUNDSHEET offsets filled in."""
    def boundsheet(offset, name):
        return rec(0x0085, struct.pack("<IBB", offset, 0, 0) + bytes([len(name), 0]) + name.encode("latin-1"))
    head = bof8(0x0005) + b"".join(globals_records)
    size = len(head) + sum(len(boundsheet(0, n)) for n, _ in sheets) + len(rec(0x000A))
    bounds, bodies = b"", b""
    for name, records in sheets:
        bounds += boundsheet(size + len(bodies), name)
        bodies += bof8(0x0010) + b"".join(records) + rec(0x000A)
    return head + bounds + rec(0x000A) + bodies


# --- the compound file around a stream ----------------------------------------------------

def compound(stream, chain=None, size=None, name="Workbook"):
    """A version-3 compound file: sector 0 the FAT, 1 the directory, 2.. the stream (padded
    to 4096 bytes so that it lies in regular sectors). chain maps a stream sector to the one
    the FAT says follows it, to damage the file; size overrides the stream's size."""
    stream = stream + b"\x00" * max(0, 4096 - len(stream))
    stream += b"\x00" * (-len(stream) % 512)
    count = len(stream) // 512
    fat = [FATSECT, END] + [3 + i for i in range(count - 1)] + [END]
    for at, following in (chain or {}).items():
        fat[at] = following
    fat += [FREE] * (128 - len(fat))
    header = bytearray(b"\xFF" * 512)
    # Sector shift 9, mini shift 6; 1 FAT sector (sector 0, the first DIFAT entry), the
    # directory at sector 1, no mini FAT, no DIFAT sectors.
    struct.pack_into("<8s16sHHHHH6sIIIIIIIIII", header, 0, bytes.fromhex("D0CF11E0A1B11AE1"), b"\x00" * 16,
                     0x3E, 3, 0xFFFE, 9, 6, b"\x00" * 6, 0, 1, 1, 0, 4096, END, 0, END, 0, 0)

    def entry(entry_name, kind, child, start, length):
        raw = (entry_name + "\x00").encode("utf-16-le") if entry_name else b""
        e = bytearray(128)
        e[0:len(raw)] = raw
        struct.pack_into("<HBBIII", e, 0x40, len(raw), kind, 1, FREE, FREE, child)
        struct.pack_into("<II", e, 0x74, start, length)
        return bytes(e)
    directory = entry("Root Entry", 5, 1, END, 0) + entry(name, 2, FREE, 2, len(stream) if size is None else size)
    directory += entry("", 0, FREE, 0, 0) * 2
    return bytes(header) + struct.pack("<128I", *fat) + directory + stream


# --- Excel 2-4 streams ------------------------------------------------------------------

def bof_old(rtype, kind=0x0010):
    return rec(rtype, u16(0, kind) + (b"\x00\x00" if rtype != 0x0009 else b""))


def attr(xf=0, fmt=0):
    """BIFF2 cell attributes: the XF index in byte 0, the format in byte 1."""
    return bytes([xf & 0x3F, fmt & 0x3F, 0])


def biff2_cell(rtype, row, col, attributes, payload):
    return rec(rtype, u16(row, col) + attributes + payload)


def fmt_old(code, biff4=False):
    data = (b"\x00\x00" if biff4 else b"") + bytes([len(code)]) + code.encode("latin-1")
    return rec(0x041E if biff4 else 0x001E, data)


# --- the cases --------------------------------------------------------------------------

# SST strings: "abc" then "def中" in a CONTINUE that widens them to 16 bits, and "中x"
# whose 16-bit half ends a record and whose rest goes on 8 bits wide.
SST = rec(0x00FC, struct.pack("<II", 2, 2) + u16(7) + b"\x00" + b"abc") + \
    rec(0x003C, b"\x01" + "def中".encode("utf-16-le") + u16(2) + b"\x01" + "中".encode("utf-16-le")) + \
    rec(0x003C, b"\x00" + b"x")

BOOK8_CELLS = [
    rec(0x00FD, u16(0, 0, 15) + struct.pack("<I", 0)),                       # A1 "abcdef中"
    rec(0x00FD, u16(0, 1, 15) + struct.pack("<I", 1)),                       # B1 "中x"
    # B2: a formula whose text result follows in STRING; C2 a boolean formula result.
    rec(0x0006, u16(1, 1, 15) + b"\x00\x00\x00\x00\x00\x00\xFF\xFF" + b"\x00" * 6),
    rec(0x0207, text8("from a formula")),
    rec(0x0006, u16(1, 2, 15) + b"\x01\x00\x01\x00\x00\x00\xFF\xFF" + b"\x00" * 6),
    rec(0x0205, u16(2, 0, 15) + b"\x07\x01"),                                 # A3 #DIV/0!
    rec(0x0205, u16(2, 1, 15) + b"\x01\x00"),                                 # B3 TRUE
    # A4:C4 MULRK: an integer, a hundredth, a date (XF 16: format 14).
    rec(0x00BD, u16(3, 0) + u16(15) + struct.pack("<I", rk_int(42)) + u16(15) +
        struct.pack("<I", rk_int(123) | 0x01) + u16(16) + struct.pack("<I", rk_int(2)) + u16(2)),
    rec(0x0203, u16(4, 0, 16) + struct.pack("<d", 0.0)),                      # A5 date 0
    rec(0x00E5, u16(1) + u16(5, 6, 0, 2)),                                    # A6:C7 merged
]
BOOK8_EXPECTED = [
    ("S", 1, 1, "text", "abcdef中"), ("S", 1, 2, "text", "中x"),
    ("S", 2, 2, "text", "from a formula"), ("S", 2, 3, "bool", "1"),
    ("S", 3, 1, "error", "#DIV/0!"), ("S", 3, 2, "bool", "1"),
    ("S", 4, 1, "number", "42.000000"), ("S", 4, 2, "number", "1.230000"), ("S", 4, 3, "date", "2.000000"),
    ("S", 5, 1, "date", "0.000000"),
    ("merged", "S", 6, 1, 7, 3),
]
XFS = [xf8(0)] * 16 + [xf8(14)]
BOOK8 = workbook8(XFS + [SST], [("S", BOOK8_CELLS)])
# The same in the 1904 date system: the date moves to the 1900 count, a plain number not.
BOOK1904 = workbook8([rec(0x0022, u16(1))] + XFS, [("S", [rec(0x0203, u16(0, 0, 16) + struct.pack("<d", 0.0)),
                                                          rec(0x0203, u16(0, 1, 15) + struct.pack("<d", 7.0))])])
ENCRYPTED = workbook8([rec(0x002F, u16(0) + b"\x00" * 4)] + XFS, [("S", [])])

# Excel 2 with XF records: XF 63 (a date, format 2) reached through IXFE.
BIFF2_FORMATS = [fmt_old("General"), fmt_old("0.00"), fmt_old("d-mmm-yy")]
BIFF2 = bof_old(0x0009) + rec(0x0042, u16(32769)) + b"".join(BIFF2_FORMATS) + \
    b"".join(rec(0x0043, bytes([0, 0, 2 if i == 63 else 0, 0])) for i in range(64)) + \
    biff2_cell(0x0002, 0, 0, attr(), u16(7)) + \
    biff2_cell(0x0003, 0, 1, attr(), struct.pack("<d", 2.5)) + \
    biff2_cell(0x0004, 0, 2, attr(), bytes([4]) + "café".encode("cp1252")) + \
    biff2_cell(0x0005, 1, 0, attr(), b"\x2A\x01") + \
    biff2_cell(0x0005, 1, 1, attr(), b"\x00\x00") + \
    biff2_cell(0x0006, 1, 2, attr(), b"\x00\x00\x00\x00\x00\x00\xFF\xFF" + b"\x00\x00\x00") + \
    rec(0x0007, bytes([2]) + b"ok") + \
    rec(0x0044, u16(63)) + biff2_cell(0x0003, 2, 0, attr(0x3F), struct.pack("<d", 45000.0)) + rec(0x000A)
BIFF2_EXPECTED = [("old2", 1, 1, "number", "7.000000"), ("old2", 1, 2, "number", "2.500000"),
                  ("old2", 1, 3, "text", "café"), ("old2", 2, 1, "error", "#N/A"), ("old2", 2, 2, "bool", "0"),
                  ("old2", 2, 3, "text", "ok"), ("old2", 3, 1, "date", "45000.000000")]
# Excel 2.0 without XF records: the cell's second attribute byte is its format.
BIFF20 = bof_old(0x0009) + b"".join(BIFF2_FORMATS) + \
    biff2_cell(0x0003, 0, 0, attr(0, 2), struct.pack("<d", 40000.0)) + \
    biff2_cell(0x0003, 0, 1, attr(0, 1), struct.pack("<d", 3.25)) + rec(0x000A)

# Excel 3: FORMAT 0x001E, XF 0x0243 (format in its second byte), the shared cell records.
BIFF3 = bof_old(0x0209) + fmt_old("General") + fmt_old("yyyy-mm-dd") + \
    rec(0x0243, bytes([0, 0]) + b"\x00" * 10) + rec(0x0243, bytes([0, 1]) + b"\x00" * 10) + \
    rec(0x0203, u16(0, 0, 1) + struct.pack("<d", 45000.5)) + \
    rec(0x0204, u16(0, 1, 0) + u16(3) + b"abc") + \
    rec(0x027E, u16(1, 0, 0) + struct.pack("<I", rk_int(-5))) + \
    rec(0x0206, u16(1, 1, 0) + b"\x00" * 6 + b"\xFF\xFF" + b"\x00" * 6) + rec(0x0207, u16(2) + b"hi") + \
    rec(0x0205, u16(1, 2, 0) + b"\x01\x00") + rec(0x000A)


def biff4_sheet(code, value):
    return bof_old(0x0409) + fmt_old("General", True) + fmt_old(code, True) + \
        rec(0x0443, bytes([0, 1]) + b"\x00" * 10) + rec(0x0203, u16(0, 0, 0) + struct.pack("<d", value)) + rec(0x000A)


def sheet_header(name, body):
    return rec(0x008F, struct.pack("<I", len(body)) + bytes([len(name)]) + name.encode("latin-1")) + body


# An Excel 4 workbook: two sheets, each with formats of its own.
BIFF4W = bof_old(0x0409, 0x0100) + rec(0x0085, b"\x05First") + rec(0x0085, b"\x06Second") + \
    sheet_header("First", biff4_sheet("0.00", 1.5)) + sheet_header("Second", biff4_sheet("d-mmm-yy", 45000)) + \
    rec(0x000A)
BIFF4_ENCRYPTED = bof_old(0x0409) + rec(0x002F, u16(0, 0)) + rec(0x000A)

CSV_EXPECTED_TEXTS = [("t", 1, 1, "text", "名称"), ("t", 1, 2, "text", "é𠀀")]


def case_table():
    C = compound
    return [
        # name, file bytes, expected lines or the fault's name
        ("book8.xls", C(BOOK8), BOOK8_EXPECTED),
        ("bare8.xls", BOOK8, BOOK8_EXPECTED),
        ("date1904.xls", C(BOOK1904), [("S", 1, 1, "date", "1462.000000"), ("S", 1, 2, "number", "7.000000")]),
        ("filepass.xls", C(ENCRYPTED), "FilePass"),
        ("cycle.xls", C(BOOK8, chain={4: 2}), "ChainCycle"),
        ("out_of_range.xls", C(BOOK8, chain={3: 9999}), "SectorOutOfRange"),
        ("short_chain.xls", C(BOOK8, chain={2: END}), "Truncated"),
        ("claimed_twice.xls", C(BOOK8, chain={3: 1}), "SharedSector"),
        ("cut.xls", C(BOOK8)[:512 * 4 + 100], "SectorOutOfRange"),
        ("old2.xls", BIFF2, BIFF2_EXPECTED),
        ("old20.xls", BIFF20, [("old20", 1, 1, "date", "40000.000000"), ("old20", 1, 2, "number", "3.250000")]),
        ("old3.xls", BIFF3, [("old3", 1, 1, "date", "45000.500000"), ("old3", 1, 2, "text", "abc"),
                             ("old3", 2, 1, "number", "-5.000000"), ("old3", 2, 2, "text", "hi"),
                             ("old3", 2, 3, "bool", "1")]),
        ("old4w.xls", BIFF4W, [("First", 1, 1, "number", "1.500000"), ("Second", 1, 1, "date", "45000.000000")]),
        ("old4_encrypted.xls", BIFF4_ENCRYPTED, "FilePass"),
        ("truncated_record.xls", BIFF3[:-20], "BadRecord"),
        # CSV: byte-order marks of each kind, and GB18030 when the bytes are no UTF-8.
        ("t.csv", b"\xEF\xBB\xBF" + "名称,é𠀀\r\n".encode("utf-8"), CSV_EXPECTED_TEXTS),
        ("t.csv", b"\xFF\xFE" + "名称,é𠀀\n".encode("utf-16-le"), CSV_EXPECTED_TEXTS),
        ("t.csv", b"\xFE\xFF" + "名称,é𠀀\n".encode("utf-16-be"), CSV_EXPECTED_TEXTS),
        ("t.csv", "名称,é𠀀\n".encode("gb18030"), CSV_EXPECTED_TEXTS),
        # Quoting, CRLF, the number and date rules.
        ("q.csv", b'a,"line one\r\nline ""two""",00123,1234567890123456,123456789012345\r\n'
                  b'2024-03-01,2024/3/9 08:05,2024-03-01 23:59:59,2024-02-30,-0.5\r\n',
         [("q", 1, 1, "text", "a"), ("q", 1, 2, "text", 'line one\r\nline "two"'), ("q", 1, 3, "text", "00123"),
          ("q", 1, 4, "text", "1234567890123456"), ("q", 1, 5, "number", "123456789012345.000000"),
          ("q", 2, 1, "date", "45352.000000"), ("q", 2, 2, "date", "45360.336806"),
          ("q", 2, 3, "date", "45352.999988"), ("q", 2, 4, "text", "2024-02-30"), ("q", 2, 5, "number", "-0.500000")]),
        # Tabs without commas on the first line separate by tab; with a comma there, by comma.
        ("tabs.csv", b"x\ty\n1,5\t2\n", [("tabs", 1, 1, "text", "x"), ("tabs", 1, 2, "text", "y"),
                                       ("tabs", 2, 1, "text", "1,5"), ("tabs", 2, 2, "number", "2.000000")]),
        ("commas.csv", b"x\ty,z\n", [("commas", 1, 1, "text", "x\ty"), ("commas", 1, 2, "text", "z")]),
    ]


def unescape(value):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "r": "\r", "t": "\t"}.get(m.group(1), m.group(1)), value)


def dump(tool, path):
    run = subprocess.run([tool, path], capture_output=True, timeout=60)
    lines = run.stdout.decode("utf-8").split("\n")
    if lines and lines[0].startswith("error\t"):
        return lines[0].split("\t")[1]
    out = []
    for line in filter(None, lines):
        f = line.split("\t")
        out.append(("merged", f[1]) + tuple(int(x) for x in f[2:6]) if f[0] == "merged"
                   else (f[0], int(f[1]), int(f[2]), f[3], unescape(f[4])))
    return out


def main(tool):
    faults = []
    with tempfile.TemporaryDirectory(prefix="xls-cases-") as work:
        for name, data, expected in case_table():
            path = os.path.join(work, name)
            with open(path, "wb") as f:
                f.write(data)
            got = dump(tool, path)
            if got != expected:
                faults.append(f"{name} ({data[:4].hex()}...): expected {expected!r}\n    got {got!r}")
    for f in faults:
        print(f)
    print(f"{len(case_table())} cases, {len(faults)} wrong")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
