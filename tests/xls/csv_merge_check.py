#!/usr/bin/env python3
"""A folder of CSV files in GBK, UTF-8 and UTF-8 with a byte-order mark (Chinese texts,
quoted commas and line breaks, codes with leading zeros, 18-digit ID numbers, dates)
merged with tabulor-merge --all-kinds and read back with openpyxl: numbers as numbers,
dates as dates, everything else as the text written.

    csv_merge_check.py TABULOR_MERGE
"""
import datetime
import os
import shutil
import subprocess
import sys
import tempfile

import openpyxl

ROWS = [
    ["姓名", "编号", "身份证号", "金额", "日期", "备注"],
    ["张三", "00123", "110101199003071234", "1234.5", "2024-03-01", "北京,朝阳"],
    ["李四", "0", "-0.25", "12345678901234567", "2024/3/9 08:05", "第一行\n第二行"],
    ["王五", "0.5", "1e5", "007", "2024-02-30", '他说"好"'],
]
EXPECTED = [
    ["姓名", "编号", "身份证号", "金额", "日期", "备注"],
    ["张三", "00123", "110101199003071234", 1234.5, datetime.datetime(2024, 3, 1), "北京,朝阳"],
    ["李四", 0, -0.25, "12345678901234567", datetime.datetime(2024, 3, 9, 8, 5), "第一行\n第二行"],
    ["王五", 0.5, "1e5", "007", "2024-02-30", '他说"好"'],
]


def csv_text(rows, line_break):
    def field(f):
        return '"' + f.replace('"', '""') + '"' if any(c in f for c in ',"\n') else f
    return line_break.join(",".join(field(f) for f in row) for row in rows) + line_break


def main(tool):
    work = tempfile.mkdtemp(prefix="csv-merge-")
    faults = []
    try:
        src, save = os.path.join(work, "src"), os.path.join(work, "save")
        os.makedirs(src)
        os.makedirs(save)
        files = [("1-gbk.csv", csv_text(ROWS, "\r\n").encode("gbk")),
                 ("2-utf8.csv", csv_text(ROWS, "\n").encode("utf-8")),
                 ("3-bom.csv", b"\xef\xbb\xbf" + csv_text(ROWS, "\r\n").encode("utf-8")),
                 ("4-tabs.csv", "\t".join(["代码", "名称"]).encode("gbk") + b"\r\n" +
                  "\t".join(["000001", "平安银行"]).encode("gbk") + b"\r\n")]
        for name, data in files:
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        run = subprocess.run([tool, src, save, "--all-kinds", "--add-sheet-name"], capture_output=True, text=True)
        if run.returncode != 0:
            print("merge failed:", run.stderr)
            return 1
        if "成功合并4个xlsx文件" not in run.stdout:
            faults.append(f"result line: {run.stdout.strip()}")
        ws = openpyxl.load_workbook(os.path.join(save, "合并结果.xlsx")).worksheets[0]
        got = [list(r) for r in ws.iter_rows(values_only=True)]
        expected = []
        for name in ("1-gbk", "2-utf8", "3-bom"):
            expected += [row + [name] for row in EXPECTED]
        expected += [["代码", "名称", None, None, None, None, "4-tabs"]]
        expected = expected[:12] + [["代码", "名称", "4-tabs", None, None, None, None],
                                    ["000001", "平安银行", "4-tabs", None, None, None, None]]
        got = [row + [None] * (7 - len(row)) for row in got]
        if got != expected:
            for i, (g, e) in enumerate(zip(got, expected)):
                if g != e:
                    faults.append(f"row {i + 1}: got {g!r}, expected {e!r}")
            if len(got) != len(expected):
                faults.append(f"{len(got)} rows, expected {len(expected)}")
        for row in range(1, ws.max_row + 1):
            cell = ws.cell(row, 5)
            if isinstance(cell.value, datetime.datetime):
                want = "yyyy-mm-dd" if cell.value.hour == 0 else "yyyy/m/d hh:mm"
                if cell.number_format != want:
                    faults.append(f"E{row}: format {cell.number_format!r}, expected {want!r}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
