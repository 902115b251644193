#!/usr/bin/python3
"""Compares the values of converted workbooks with their sources, read by independent tools.

usage: compare_values.py SOURCE OUTPUT [SOURCE OUTPUT ...]

A source is read with xlrd (.xls) or openpyxl (.xlsx), the output with openpyxl. For every
worksheet, in order, the names must match and so must every cell that holds a value:
numbers exactly, dates and times as serial numbers (to the millisecond), texts, booleans
and error codes as they are. Prints one line per difference and exits 1 when there is any.
"""
import datetime
import sys

import openpyxl
import xlrd
from openpyxl.utils.datetime import to_excel

XLRD_ERRORS = xlrd.error_text_from_code


def xls_sheets(path):
    book = xlrd.open_workbook(path, formatting_info=False)
    sheets = []
    for sheet in book.sheets():
        cells = {}
        for r in range(sheet.nrows):
            for c in range(sheet.ncols):
                cell = sheet.cell(r, c)
                if cell.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                    continue
                if cell.ctype == xlrd.XL_CELL_TEXT:
                    if cell.value == "":
                        continue
                    value = ("text", cell.value)
                elif cell.ctype == xlrd.XL_CELL_NUMBER:
                    value = ("number", float(cell.value))
                elif cell.ctype == xlrd.XL_CELL_DATE:
                    value = ("date", float(cell.value), book.datemode)
                elif cell.ctype == xlrd.XL_CELL_BOOLEAN:
                    value = ("bool", bool(cell.value))
                elif cell.ctype == xlrd.XL_CELL_ERROR:
                    value = ("error", XLRD_ERRORS.get(cell.value, "#ERR"))
                else:
                    value = ("other", repr(cell.value))
                cells[(r, c)] = value
        sheets.append((sheet.name, cells))
    return sheets


def xlsx_sheets(path):
    book = openpyxl.load_workbook(path, data_only=True)
    epoch = book.epoch
    sheets = []
    for sheet in book.worksheets:
        cells = {}
        for row in sheet.iter_rows():
            for cell in row:
                v = cell.value
                if v is None or v == "":
                    continue
                if isinstance(v, bool):
                    value = ("bool", v)
                elif isinstance(v, (int, float)):
                    value = ("number", float(v))
                elif isinstance(v, (datetime.datetime, datetime.date, datetime.time, datetime.timedelta)):
                    value = ("date", float(to_excel(v, epoch)), 1 if epoch == openpyxl.utils.datetime.CALENDAR_MAC_1904 else 0)
                elif isinstance(v, str) and cell.data_type == "e":
                    value = ("error", v)
                else:
                    value = ("text", str(v))
                cells[(cell.row - 1, cell.column - 1)] = value
        sheets.append((sheet.title, cells))
    return sheets


def same(a, b):
    if a[0] == "date" and b[0] in ("date", "number"):
        # A date is its serial number; a date cell may lose its date format on the way.
        return abs(a[1] - b[1]) < 1e-8
    if a[0] == "number" and b[0] == "date":
        return abs(a[1] - b[1]) < 1e-8
    return a == b


def compare(source, output):
    problems = []
    src = xls_sheets(source) if source.lower().endswith(".xls") else xlsx_sheets(source)
    out = xlsx_sheets(output)
    if [n for n, _ in src] != [n for n, _ in out]:
        problems.append(f"sheet names {[n for n, _ in src]} != {[n for n, _ in out]}")
        return problems
    for (name, a), (_, b) in zip(src, out):
        for key in sorted(set(a) | set(b)):
            va, vb = a.get(key), b.get(key)
            if va is None or vb is None or not same(va, vb):
                problems.append(f"{name}!R{key[0] + 1}C{key[1] + 1}: {va!r} != {vb!r}")
    return problems


def main(args):
    if len(args) % 2 != 0 or not args:
        print(__doc__, file=sys.stderr)
        return 2
    failed = False
    for source, output in zip(args[0::2], args[1::2]):
        problems = compare(source, output)
        for p in problems[:20]:
            print(f"{source}: {p}")
        if problems:
            failed = True
            print(f"{source}: {len(problems)} difference(s)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
