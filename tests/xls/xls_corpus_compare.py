#!/usr/bin/env python3
"""Merges every .xls workbook of the shared corpus alone (tabulor-merge --all-kinds) and
compares the result, cell by cell, with what xlrd reads from the workbook: the same values
of the same types, dates by their moment. The damaged and encrypted ones of the corpus must
be refused with their sentence and leave no result.

    xls_corpus_compare.py TABULOR_MERGE CORPUS_DIR
"""
import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile

import openpyxl
import xlrd
from openpyxl.utils.datetime import to_excel

RESULT = "合并结果.xlsx"
ESCAPED = re.compile(r"_x([0-9A-Fa-f]{4})_")


def unescape(text):
    """The result's texts as Excel shows them: openpyxl leaves the writer's _xHHHH_ escapes
    of control characters as they are."""
    return ESCAPED.sub(lambda m: chr(int(m.group(1), 16)), text) if isinstance(text, str) else text


def format_shows_date(code):
    """Whether a format shows a calendar date (y, d, e, g outside quotes and brackets), so
    that a 1904 workbook's value moves to the 1900 count; times and durations do not."""
    code = re.sub(r'"[^"]*"|\[[^\]]*\]|\\.', "", code or "").lower().replace("general", "")
    return any(c in code for c in "ydeg")


def elapsed_format(code):
    """[h], [mm], [ss]: durations, which xlrd reads as plain numbers."""
    return re.search(r"\[(h+|m+|s+)\]", (code or "").lower()) is not None


def merge_alone(tool, path, work):
    src = os.path.join(work, "src")
    save = os.path.join(work, "save")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(src)
    os.makedirs(save)
    shutil.copy(path, src)
    run = subprocess.run([tool, src, save, "--all-kinds", "--add-sheet-name", "--stop-on-unreadable", "--jobs", "1"],
                         capture_output=True, text=True, timeout=120)
    return run, os.path.join(save, RESULT)


def xlrd_rows(book):
    """Per worksheet: its name and the rows of its bounding box of values, as the merge takes them."""
    sheets = []
    for sheet in book.sheets():
        cells = {}
        for r in range(sheet.nrows):
            for c in range(sheet.ncols):
                cell = sheet.cell(r, c)
                if cell.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                    continue
                if cell.ctype == xlrd.XL_CELL_TEXT and cell.value == "":
                    continue
                cells[(r, c)] = cell
        if cells:
            rows = [r for r, _ in cells]
            cols = [c for _, c in cells]
            box = (min(rows), max(rows), min(cols), max(cols))
        else:
            box = (0, 0, 0, 0)
        grid = [[cells.get((r, c)) for c in range(box[2], box[3] + 1)] for r in range(box[0], box[1] + 1)]
        sheets.append((sheet.name, box, grid))
    return sheets


def moment(got):
    """A date, time or duration read back by openpyxl, in days of the 1900 system."""
    if isinstance(got, datetime.datetime):
        return to_excel(got)
    if isinstance(got, datetime.time):
        return (got.hour * 3600 + got.minute * 60 + got.second + got.microsecond / 1e6) / 86400
    if isinstance(got, datetime.timedelta):
        return got.total_seconds() / 86400
    return None


def close(a, b):
    return abs(a - b) < 1e-6 or (60 <= b < 61 and abs(a - (b - 1)) < 1e-6)  # openpyxl has no 1900-02-29


def same(expected, got, book):
    got = unescape(got)
    if expected is None:
        return got is None or got == ""
    t, v = expected.ctype, expected.value
    # An XF naming a format the file does not hold shows as General.
    fmt = book.format_map.get(book.xf_list[expected.xf_index].format_key)
    code = fmt.format_str if fmt else "General"
    is_number = isinstance(got, (int, float)) and not isinstance(got, bool)
    if t == xlrd.XL_CELL_TEXT:
        return got == v
    if t == xlrd.XL_CELL_NUMBER:
        if is_number:
            return float(got) == float(v)
        # A duration: a date-time in the result, the same amount of time.
        return elapsed_format(code) and moment(got) is not None and close(moment(got) % 1, v % 1)
    if t == xlrd.XL_CELL_BOOLEAN:
        return got is bool(v)
    if t == xlrd.XL_CELL_ERROR:
        return got == xlrd.error_text_from_code.get(v)
    if t == xlrd.XL_CELL_DATE:
        serial = v + 1462 if book.datemode == 1 and format_shows_date(code) else v
        # A date format that openpyxl does not take for one ("D", "H") reads back as its number.
        if is_number:
            return close(float(got), serial)
        if isinstance(got, datetime.time):
            return close(moment(got), serial % 1)
        return moment(got) is not None and close(moment(got), serial)
    return False


def check_good(tool, path, work, faults):
    name = os.path.basename(path)
    book = xlrd.open_workbook(path, formatting_info=True, logfile=open(os.devnull, "w"))
    run, result = merge_alone(tool, path, work)
    if run.returncode != 0 or not os.path.exists(result):
        faults.append(f"{name}: merge failed ({run.returncode}): {run.stderr.strip()}")
        return
    got_rows = [list(r) for r in openpyxl.load_workbook(result, read_only=True).worksheets[0].iter_rows(values_only=True)]
    at = 0
    for sheet_name, box, grid in xlrd_rows(book):
        if book.biff_version < 45:
            # One sheet without a name of its own, which Excel names after its file.
            sheet_name = os.path.splitext(name)[0]
        width = len(grid[0]) if grid and grid[0] else 1
        for i, row in enumerate(grid or [[None]]):
            if at >= len(got_rows):
                faults.append(f"{name}: sheet {sheet_name!r} row {i + 1}: missing from the result")
                return
            got = got_rows[at] + [None] * (width + 1)
            at += 1
            if got[width] != sheet_name:
                faults.append(f"{name}: result row {at} belongs to {got[width]!r}, expected sheet {sheet_name!r}")
                return
            for c, cell in enumerate(row):
                if not same(cell, got[c], book):
                    where = xlrd.cellname(box[0] + i, box[2] + c)
                    faults.append(f"{name}: sheet {sheet_name!r} cell {where}: xlrd {cell!r}, merged {got[c]!r}")
                    if len(faults) > 200:
                        return
    if at != len(got_rows):
        faults.append(f"{name}: {len(got_rows) - at} result rows more than xlrd reads")


def check_bad(tool, path, work, faults, sentence=None):
    name = os.path.basename(path)
    run, result = merge_alone(tool, path, work)
    if run.returncode == 0 or os.path.exists(result):
        faults.append(f"{name}: damaged or encrypted, but merged ({run.returncode})")
        return
    if name not in run.stderr:
        faults.append(f"{name}: the refusal does not name the file: {run.stderr.strip()}")
    encrypted = "encrypt" in name or "pwtest" in name or "password" in name
    if encrypted and "文件已加密" not in run.stderr:
        faults.append(f"{name}: encrypted, refused without 文件已加密: {run.stderr.strip()}")
    if sentence and sentence not in run.stderr:
        faults.append(f"{name}: refused without {sentence}: {run.stderr.strip()}")


def main(tool, corpus):
    faults = []
    work = tempfile.mkdtemp(prefix="xls-corpus-")
    try:
        good = sorted(f for f in os.listdir(os.path.join(corpus, "xls")) if f.lower().endswith(".xls"))
        bad = sorted(f for f in os.listdir(os.path.join(corpus, "bad")) if f.lower().endswith(".xls"))
        for f in good:
            check_good(tool, os.path.join(corpus, "xls", f), os.path.join(work, "w"), faults)
        for f in bad:
            check_bad(tool, os.path.join(corpus, "bad", f), os.path.join(work, "w"), faults)
        print(f"{len(good)} workbooks compared with xlrd, {len(bad)} damaged or encrypted ones refused")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
