#!/usr/bin/python3
"""Workbooks for the merge tests, made and read back with openpyxl (an independent tool).

  book_tool.py make BOOKS.json FOLDER   writes the workbooks BOOKS describes into FOLDER
  book_tool.py dump BOOK.xlsx          prints every sheet of BOOK: a line "#sheet TITLE",
                                       then each row as compact JSON, trailing empty cells
                                       left out (openpyxl pads rows to the widest one)
  book_tool.py cells BOOK.xlsx         prints every sheet of BOOK by the cells it holds: a line
                                       "#sheet TITLE RANGE" (openpyxl's dimensions), then
                                       "REF JSON" for each cell with a value, row by row; for
                                       sparse sheets, whose rows dump would spell out
  book_tool.py members BOOK.xlsx       prints each zip member of BOOK but docProps/core.xml
                                       (which holds the time of the merge): its name, CRC,
                                       sizes and a digest of its stored (deflated) bytes
  book_tool.py look BOOK.xlsx          prints the look of BOOK: a line "formats N" (its
                                       custom number formats), then per sheet "#sheet TITLE"
                                       and "width COLUMN W" for each column given a width

BOOKS: {"name.xlsx": [sheet, ...], ...} with sheet = {"title": T, "rows": [[v, ...], ...],
"at": "C5" (optional: where the first row and column start), "chart": true (optional: a
chart sheet), "formats": [code or null, ...] (optional: the number format of each
column's cells, from the first), "merged": ["A1:B1", ...] (optional: merged areas, their
text in the first cell as Excel keeps it), "cells": {"XFD1048576": v, ...} (optional: single
cells anywhere)}. Values are JSON values; {"date": "2024-01-31"} is a date cell.
Run with Debian's Python (/usr/bin/python3), which sees python3-openpyxl.
"""
import datetime
import json
import os
import sys

import openpyxl
from openpyxl.chart import BarChart, Reference
from openpyxl.utils.cell import coordinate_from_string, column_index_from_string


def value_of(v):
    if isinstance(v, dict) and "date" in v:
        return datetime.datetime.fromisoformat(v["date"])
    return v


def make(books_path, folder):
    with open(books_path, encoding="utf-8") as f:
        books = json.load(f)
    for name, sheets in books.items():
        wb = openpyxl.Workbook()
        wb.remove(wb.active)
        data_sheet = None
        for sheet in sheets:
            if sheet.get("chart"):
                cs = wb.create_chartsheet(sheet["title"])
                chart = BarChart()
                if data_sheet is not None:
                    chart.add_data(Reference(data_sheet, min_col=1, min_row=1, max_row=2))
                cs.add_chart(chart)
                continue
            ws = wb.create_sheet(sheet["title"])
            data_sheet = data_sheet or ws
            col0, row0 = coordinate_from_string(sheet.get("at", "A1"))
            col0 = column_index_from_string(col0)
            formats = sheet.get("formats", [])
            for r, row in enumerate(sheet.get("rows", [])):
                for c, v in enumerate(row):
                    if v is not None:
                        cell = ws.cell(row=row0 + r, column=col0 + c, value=value_of(v))
                        if c < len(formats) and formats[c]:
                            cell.number_format = formats[c]
            for ref, v in sheet.get("cells", {}).items():
                ws[ref] = value_of(v)
            for area in sheet.get("merged", []):
                ws.merge_cells(area)
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        wb.save(path)


def plain(v):
    if isinstance(v, (datetime.datetime, datetime.date, datetime.time)):
        return {"date": v.isoformat()}
    if isinstance(v, float) and v.is_integer():
        return int(v)
    return v


def dump(path):
    wb = openpyxl.load_workbook(path, data_only=True)
    out = []
    for ws in wb.worksheets:
        out.append("#sheet " + ws.title)
        if ws.max_row == 1 and ws.max_column == 1 and ws.cell(1, 1).value is None:
            continue
        for row in ws.iter_rows(min_row=1, min_col=1, max_row=ws.max_row, max_col=ws.max_column, values_only=True):
            row = [plain(v) for v in row]
            while row and row[-1] is None:
                row.pop()
            out.append(json.dumps(row, ensure_ascii=False, separators=(",", ":")))
    sys.stdout.write("\n".join(out) + "\n")


def cells(path):
    wb = openpyxl.load_workbook(path, data_only=True)
    for ws in wb.worksheets:
        print("#sheet", ws.title, ws.dimensions)
        # The worksheet's own map of the cells it read: iterating its rows would visit
        # every position of the range.
        for (row, col), cell in sorted(ws._cells.items()):
            if cell.value is not None:
                print(cell.coordinate, json.dumps(plain(cell.value), ensure_ascii=False))


def members(path):
    import hashlib, struct, zipfile
    with zipfile.ZipFile(path) as z, open(path, "rb") as f:
        for info in z.infolist():
            if info.filename == "docProps/core.xml":
                continue
            f.seek(info.header_offset)
            local = f.read(30)
            name_len, extra_len = struct.unpack("<HH", local[26:30])
            f.seek(info.header_offset + 30 + name_len + extra_len)
            digest = hashlib.sha256(f.read(info.compress_size)).hexdigest()
            print(info.filename, f"{info.CRC:08x}", info.compress_size, info.file_size, digest, sep="\t")


def look(path):
    wb = openpyxl.load_workbook(path)
    print("formats %d" % len(wb._number_formats))
    for ws in wb.worksheets:
        print("#sheet " + ws.title)
        for letter, dim in sorted(ws.column_dimensions.items()):
            if dim.customWidth:
                for col in range(dim.min, dim.max + 1):
                    print("width %d %g" % (col, dim.width))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "look":
        look(sys.argv[2])
    elif sys.argv[1] == "dump":
        dump(sys.argv[2])
    elif sys.argv[1] == "cells":
        cells(sys.argv[2])
    elif sys.argv[1] == "members":
        members(sys.argv[2])
    else:
        sys.exit("usage: book_tool.py make BOOKS FOLDER | dump BOOK | cells BOOK | members BOOK")
