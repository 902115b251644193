#!/usr/bin/env python3
"""Two .xls workbooks whose upper header row is merged ("2023" over Q1 and Q2, "2024" over
the next two, the years swapped in the second), merged with tabulor-merge --all-kinds
--header 2 --align-by-header and read back with openpyxl: the columns line up by their
merged headings, as they do for .xlsx.

    xls_merged_headings_check.py TABULOR_MERGE
"""
import os
import struct
import subprocess
import sys
import tempfile

import openpyxl

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xls_reader_cases import compound, rec, text8, u16, workbook8, xf8  # noqa: E402


def label(row, col, text):
    return rec(0x0204, u16(row, col, 15) + text8(text))


def number(row, col, value):
    return rec(0x0203, u16(row, col, 15) + struct.pack("<d", value))


def book(years, values):
    cells = [label(0, 0, years[0]), label(0, 2, years[1])]
    cells += [label(1, c, "Q1" if c % 2 == 0 else "Q2") for c in range(4)]
    cells += [number(2, c, v) for c, v in enumerate(values)]
    cells.append(rec(0x00E5, u16(2) + u16(0, 0, 0, 1) + u16(0, 0, 2, 3)))  # A1:B1, C1:D1
    return compound(workbook8([xf8(0)] * 16, [("S", cells)]))


def main(tool):
    with tempfile.TemporaryDirectory(prefix="xls-merged-") as work:
        src, save = os.path.join(work, "src"), os.path.join(work, "save")
        os.makedirs(src)
        os.makedirs(save)
        for name, data in (("a.xls", book(("2023", "2024"), (1, 2, 3, 4))),
                           ("b.xls", book(("2024", "2023"), (7, 8, 5, 6)))):
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        run = subprocess.run([tool, src, save, "--all-kinds", "--header", "2", "--align-by-header"],
                             capture_output=True, text=True, timeout=60)
        if run.returncode != 0:
            print(f"merge failed ({run.returncode}): {run.stderr}")
            return 1
        sheet = openpyxl.load_workbook(os.path.join(save, "合并结果.xlsx"), read_only=True).worksheets[0]
        got = [list(r) for r in sheet.iter_rows(values_only=True)]
    expected = [["2023", "2023", "2024", "2024"], ["Q1", "Q2", "Q1", "Q2"], [1, 2, 3, 4], [5, 6, 7, 8]]
    if got != expected:
        print(f"expected {expected}\n     got {got}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
