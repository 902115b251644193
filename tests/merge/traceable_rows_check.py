#!/usr/bin/env python3
"""Two workbooks of the same name in two subfolders, a sheet with empty rows and a header,
merged in every layout (and aligned by header names) with one and with four threads, with
the row-number and folder options and the report; openpyxl reads the result back:

- every result row ends with the file's path below the source folder and the source row's
  number, and its values are that source row's;
- the report names each file once, where its rows lie, the fallback to every sheet when the
  sheet asked for is missing, the reason an unreadable file was skipped, and the files of
  other kinds.

    traceable_rows_check.py TABULOR_MERGE
"""
import os
import subprocess
import sys
import tempfile

import openpyxl

ROWS = [["名称", "数量"], ["甲", 1], [None, None], ["乙", 2]]


def make_source(folder):
    for year in ("2023", "2024"):
        os.makedirs(os.path.join(folder, year))
        book = openpyxl.Workbook()
        sheet = book.active
        sheet.title = "明细"
        for row in ROWS:
            sheet.append(row)
        sheet["A4"] = f"乙{year}"
        book.save(os.path.join(folder, year, "一月.xlsx"))
    with open(os.path.join(folder, "坏.xlsx"), "wb") as f:
        f.write(b"not a workbook")
    with open(os.path.join(folder, "说明.txt"), "w") as f:
        f.write("x")


def source_row(relative, number):
    row = list(ROWS[number - 1])
    if number == 4:
        row[0] = f"乙{relative[:4]}"
    return row


def main():
    tool = sys.argv[1]
    work = tempfile.mkdtemp()
    src, save = os.path.join(work, "src"), os.path.join(work, "save")
    make_source(src)
    os.makedirs(save)
    faults = []
    cases = [("stacked", []), ("transverse", []), ("per-sheet", []),
             ("stacked", ["--header", "1", "--align-by-header"]), ("stacked", ["--sheet-name", "无此表"])]
    for layout, extra in cases:
        for jobs in ("1", "4"):
            name = f"{layout} {' '.join(extra)} --jobs {jobs}"
            run = subprocess.run([tool, src, save, "--layout", layout, "--add-file-name", "--add-row-number",
                                  "--file-name-with-folder", "--report", "--jobs", jobs] + extra,
                                 capture_output=True, text=True, timeout=120)
            if run.returncode != 3:  # 坏.xlsx is skipped
                faults.append(f"{name}: exit {run.returncode} {run.stderr}")
                continue
            book = openpyxl.load_workbook(os.path.join(save, "合并结果.xlsx"))
            if book.sheetnames != ["数据合并结果", "合并清单"]:
                faults.append(f"{name}: sheets {book.sheetnames}")
                continue
            result = [list(r) for r in book["数据合并结果"].iter_rows(values_only=True)]
            # Each result row as the pieces it joins: two values, the path, the row number.
            width = 4
            for i, row in enumerate(result):
                for k in range(0, len(row), width):
                    piece = row[k:k + width]
                    if all(v is None for v in piece):
                        continue
                    values, path, number = piece[:2], piece[2], piece[3]
                    if path not in ("2023/一月.xlsx", "2024/一月.xlsx") or not isinstance(number, int):
                        faults.append(f"{name}: row {i + 1} ends with {path!r} {number!r}")
                        continue
                    if values != source_row(path, number):
                        faults.append(f"{name}: row {i + 1} holds {values}, {path} row {number} {source_row(path, number)}")
            report = {r[0]: r for r in book["合并清单"].iter_rows(min_row=2, values_only=True)}
            if sorted(report) != ["2023/一月.xlsx", "2024/一月.xlsx", "坏.xlsx", "说明.txt"]:
                faults.append(f"{name}: report rows {sorted(report)}")
                continue
            if not report["坏.xlsx"][2].startswith("跳过："):
                faults.append(f"{name}: 坏.xlsx {report['坏.xlsx'][2]}")
            if report["说明.txt"][2] != "未合并：不是所选类型的工作簿":
                faults.append(f"{name}: 说明.txt {report['说明.txt'][2]}")
            fate = "未找到指定工作表，取了全部工作表" if "--sheet-name" in extra else "合并"
            for relative in ("2023/一月.xlsx", "2024/一月.xlsx"):
                _, kind, got, sheets, count, sheet, first, last = report[relative][:8]
                if (kind, got, sheets, sheet) != ("xlsx", fate, "明细", "数据合并结果"):
                    faults.append(f"{name}: {relative} {report[relative]}")
                    continue
                landed = result[first - 1:last]
                if len(landed) != count:
                    faults.append(f"{name}: {relative} {count} rows at {first}-{last}")
                elif layout != "transverse" and any(relative not in r for r in landed):
                    faults.append(f"{name}: {relative} rows {first}-{last} are not all its own")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
