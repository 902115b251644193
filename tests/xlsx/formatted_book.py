#!/usr/bin/python3
"""Workbooks of formatted cells made by openpyxl, and what openpyxl reads back.

  formatted_book.py make OUT.xlsx CELLS.json [--1904] [--across]
      writes one sheet "Sheet1" with CELLS (a list of [value, number format]) in column A,
      one a row (with --across: in row 1, one a column); a value is a number, a text, or {"date": ISO text} for a date-time that
      openpyxl stores in the workbook's date system (1904 with --1904)
  formatted_book.py formats BOOK.xlsx
      prints every non-empty cell of the first sheet: reference, number format, value
  formatted_book.py widths BOOK.xlsx
      prints the width of each column of the first sheet that has one: letter, width
  formatted_book.py numfmts BOOK.xlsx
      prints the <numFmt> elements of the styles part: id and format code, one a line
"""
import datetime, json, sys, warnings
import openpyxl
from openpyxl.utils.datetime import CALENDAR_MAC_1904

warnings.simplefilter("ignore")
if sys.argv[1] == "make":
    with open(sys.argv[3], encoding="utf-8") as f:
        cells = json.load(f)
    wb = openpyxl.Workbook()
    if "--1904" in sys.argv:
        wb.epoch = CALENDAR_MAC_1904
    ws = wb.active
    ws.title = "Sheet1"
    for i, (value, fmt) in enumerate(cells, start=1):
        if isinstance(value, dict):
            value = datetime.datetime.fromisoformat(value["date"])
        c = ws.cell(row=1, column=i, value=value) if "--across" in sys.argv else ws.cell(row=i, column=1, value=value)
        c.number_format = fmt
    wb.save(sys.argv[2])
elif sys.argv[1] == "widths":
    ws = openpyxl.load_workbook(sys.argv[2]).worksheets[0]
    for letter, dim in ws.column_dimensions.items():
        if dim.customWidth and dim.width:
            for col in range(dim.min or 0, (dim.max or 0) + 1):
                print(openpyxl.utils.get_column_letter(col), dim.width, sep="\t")
elif sys.argv[1] == "numfmts":
    import re, zipfile
    from xml.sax.saxutils import unescape
    with zipfile.ZipFile(sys.argv[2]) as z:
        styles = z.read("xl/styles.xml").decode()
    for fid, code in re.findall(r'<numFmt numFmtId="([0-9]+)" formatCode="([^"]*)"', styles):
        print(fid, unescape(code, {"&quot;": '"'}), sep="\t")
else:
    ws = openpyxl.load_workbook(sys.argv[2]).worksheets[0]
    for row in ws.iter_rows():
        for c in row:
            if c.value is not None:
                print(c.coordinate, c.number_format, c.value, sep="\t")
