#!/usr/bin/env python3
"""Merges the shared corpus with the report sheet "合并清单" and checks every row of it, and
every result row, against what the sources hold as openpyxl (.xlsx) and xlrd (.xls) read
them:

- one report row per file found under the folder, with its kind;
- a merged workbook names its worksheets, in order; a skipped one is one the independent
  reader cannot read either; a file of another kind is named as such;
- the result rows it gave lie where the report says, and each carries the file's path below
  the folder, its sheet and its source row number (the traceable columns); the texts of
  that source row are in it, so the number is the row's own (the first CHECKED_ROWS of
  each sheet are compared, which keeps the check quick on the corpus's large sheets);
- the rows of all files add up to the result's rows, and a file has cut cells exactly when
  it has texts longer than a cell holds.

    report_check.py TABULOR_MERGE CORPUS_DIR
"""
import os
import re
import subprocess
import sys
import tempfile

import openpyxl
import xlrd

RESULT = "合并结果.xlsx"
REPORT = "合并清单"
CELL_LIMIT = 32767
ESCAPED = re.compile(r"_x([0-9A-Fa-f]{4})_")
CHECKED_ROWS = 300
# Excel 2, 3 and 4 wrote no container around their stream: the merge names their one
# sheet after the file, where xlrd calls it "Sheet 1".
OLD_BIFF = (b"\x09\x00", b"\x09\x02", b"\x09\x04")
HEAD = ("文件", "类型", "处理结果", "合并的工作表", "合并行数", "结果工作表", "起始行", "结束行", "截断单元格数", "截断的单元格")


def unescape(text):
    """Texts as Excel shows them: openpyxl leaves _xHHHH_ escapes as they are."""
    return ESCAPED.sub(lambda m: chr(int(m.group(1), 16)), text) if isinstance(text, str) else text


def utf16_len(text):
    return len(text.encode("utf-16-le")) // 2


def source_sheets(path):
    """Per worksheet, in order: its name and {row number: [texts of the row]}; None when
    the independent reader cannot read the file."""
    sheets = []
    try:
        if path.lower().endswith(".xls"):
            book = xlrd.open_workbook(path, on_demand=True)
            for sheet in book.sheets():
                rows = {}
                for r in range(min(sheet.nrows, CHECKED_ROWS)):
                    rows[r + 1] = [c.value for c in sheet.row(r) if c.ctype == xlrd.XL_CELL_TEXT]
                rows["longest"] = max((utf16_len(c.value) for r in range(sheet.nrows) for c in sheet.row(r)
                                       if c.ctype == xlrd.XL_CELL_TEXT), default=0)
                sheets.append((sheet.name, rows))
            with open(path, "rb") as f:
                old = f.read(2) in OLD_BIFF
            if old and len(sheets) == 1:
                sheets[0] = (os.path.splitext(os.path.basename(path))[0], sheets[0][1])
        else:
            book = openpyxl.load_workbook(path, read_only=True, data_only=True)
            for sheet in book.worksheets:
                rows = {"longest": 0}
                for row in sheet.iter_rows():
                    cells = [c for c in row if getattr(c, "row", None)]
                    texts = [unescape(c.value) for c in cells if isinstance(c.value, str)]
                    rows["longest"] = max([rows["longest"]] + [utf16_len(t) for t in texts])
                    if cells and cells[0].row <= CHECKED_ROWS:
                        rows[cells[0].row] = texts
                sheets.append((sheet.title, rows))
    except Exception:  # the reader refuses it: the merge must have skipped it too
        return None
    return sheets


def check(tool, folder, extra, faults):
    save = tempfile.mkdtemp()
    args = [tool, folder, save, "--report", "--add-file-name", "--add-sheet-name", "--add-row-number",
            "--file-name-with-folder", "--jobs", "4"] + extra
    run = subprocess.run(args, capture_output=True, text=True, timeout=600)
    if run.returncode not in (0, 3):
        faults.append(f"{folder}: exit {run.returncode}: {run.stderr[-2000:]}")
        return
    book = openpyxl.load_workbook(os.path.join(save, RESULT), read_only=True)
    names = book.sheetnames
    if names[-1] != REPORT:
        faults.append(f"{folder}: the report is not the last sheet: {names}")
        return
    result = {name: [tuple(r) for r in book[name].iter_rows(values_only=True)] for name in names[:-1]}
    report = [tuple(r) for r in book[REPORT].iter_rows(values_only=True)]
    if report[0][: len(HEAD)] != HEAD:
        faults.append(f"{folder}: report head {report[0]}")
    rows = {r[0]: r for r in report[1:]}

    found = set()
    for top, _, files in os.walk(folder):
        for name in files:
            found.add(os.path.relpath(os.path.join(top, name), folder))
    if len(report) - 1 != len(found) or set(rows) != found:
        faults.append(f"{folder}: {len(report) - 1} report rows for {len(found)} files; "
                      f"missing {sorted(found - set(rows))[:5]}, extra {sorted(set(rows) - found)[:5]}")

    kinds = {".xlsx"} | ({".xls", ".xlsm", ".xltx", ".xltm", ".csv"} if "--all-kinds" in extra else set())
    total = 0
    for relative, (_, kind, fate, sheets, count, sheet_text, first, last, cut_count, _) in sorted(rows.items()):
        where = f"{folder}/{relative}"
        extension = os.path.splitext(relative)[1].lower()
        if kind != extension[1:]:
            faults.append(f"{where}: kind {kind!r}")
        if extension not in kinds:
            if not fate.startswith("未合并：不是所选类型的工作簿"):
                faults.append(f"{where}: not of the kinds chosen, but {fate!r}")
            continue
        source = source_sheets(os.path.join(folder, relative)) if extension in (".xlsx", ".xls") else "other"
        if fate.startswith("跳过："):
            if source not in (None, "other"):
                faults.append(f"{where}: skipped ({fate}) though the independent reader reads it")
            continue
        if fate not in ("合并", "未合并：没有可合并的工作表"):
            faults.append(f"{where}: fate {fate!r}")
            continue
        total += count or 0
        if source == "other":
            continue
        if source is None:  # read by the merge, which is more lenient than openpyxl
            continue
        source_names = [name for name, _ in source]
        if (sheets or "").split("、") != source_names and not (sheets is None and not source_names):
            faults.append(f"{where}: sheets {sheets!r}, the source has {source_names}")
        longest = max([sheet_rows["longest"] for _, sheet_rows in source], default=0)
        if (cut_count > 0) != (longest > CELL_LIMIT):
            faults.append(f"{where}: {cut_count} cut cells, the source's longest text has {longest} characters")
        if not count:
            continue
        if sheet_text not in result:
            faults.append(f"{where}: rows on {sheet_text!r}")
            continue
        landed = result[sheet_text][first - 1:last]
        if last - first + 1 != count or len(landed) != count:
            faults.append(f"{where}: {count} rows said, rows {first}-{last} of {sheet_text}")
        by_name = dict(source)
        for row in landed:
            values = [v for v in row]
            while values and values[-1] is None:
                values.pop()
            if len(values) < 3:
                faults.append(f"{where}: a result row without its name columns: {row[:6]}")
                break
            path, sheet, number = values[-3], values[-2], values[-1]
            if path != relative or sheet not in by_name or not isinstance(number, (int, float)):
                faults.append(f"{where}: result row names {path!r} {sheet!r} {number!r}")
                break
            if number > CHECKED_ROWS:
                continue
            # The result may hold more texts (error values, numbers stored as text) than
            # the reader calls texts; every text of the source row must be there.
            texts = {unescape(v) for v in values[:-3] if isinstance(v, str)}
            wanted = {t for t in by_name[sheet].get(int(number), []) if utf16_len(t) <= CELL_LIMIT and t}
            if not wanted <= texts:
                faults.append(f"{where}: result row of {sheet}!{int(number)} lacks {sorted(wanted - texts)[:3]}")
                break
    rows_in_result = sum(len(r) for r in result.values())
    if total != rows_in_result:
        faults.append(f"{folder}: the report accounts for {total} rows, the result holds {rows_in_result}")


def main():
    tool, corpus = sys.argv[1], sys.argv[2]
    faults = []
    check(tool, os.path.join(corpus, "xlsx"), [], faults)
    check(tool, os.path.join(corpus, "xls"), ["--all-kinds"], faults)
    for fault in faults:
        print(fault)
    print(f"{len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
