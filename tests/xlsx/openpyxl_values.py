#!/usr/bin/python3
"""Prints what openpyxl (read-only, data_only) reads from a workbook as JSON: per sheet its
title, its <dimension> and its cells as [row, col, type, value], floats as float.hex()
so that a test can compare them bit for bit; dates as ISO text with the number format."""
import datetime, json, sys, warnings
import openpyxl

warnings.simplefilter("ignore")
wb = openpyxl.load_workbook(sys.argv[1], read_only=True, data_only=True)
out = []
for ws in wb.worksheets:
    dim = ws.calculate_dimension()
    ws.reset_dimensions()
    cells = []
    for row in ws.iter_rows():
        for c in row:
            v = getattr(c, "value", None)
            if v is None:
                continue
            if isinstance(v, bool):
                cells.append([c.row, c.column, "b", v])
            elif isinstance(v, int):
                cells.append([c.row, c.column, "n", float(v).hex()])
            elif isinstance(v, float):
                cells.append([c.row, c.column, "n", v.hex()])
            elif isinstance(v, (datetime.datetime, datetime.date, datetime.time, datetime.timedelta)):
                cells.append([c.row, c.column, "d", str(v), c.number_format])
            elif c.data_type == "e":
                cells.append([c.row, c.column, "e", v])
            else:
                cells.append([c.row, c.column, "s", v])
    out.append({"title": ws.title, "dimension": dim, "cells": cells})
if "--lines" not in sys.argv:
    print(json.dumps(out, ensure_ascii=False))
    sys.exit(0)
# Line form for C++ tests: texts as the hex of their UTF-8 bytes after resolving the
# OOXML _xHHHH_ escapes (which openpyxl leaves in place).
import re
X_RE = re.compile(r"_x([0-9A-Fa-f]{4})_")
def x_decode(s):
    s = X_RE.sub(lambda m: chr(int(m.group(1), 16)), s)
    return s.encode("utf-16", "surrogatepass").decode("utf-16", "replace")
for sheet in out:
    print("S", sheet["title"].encode().hex(), sheet["dimension"], sep="\t")
    for r, c, t, v, *rest in sheet["cells"]:
        if t in ("s", "e"):
            v = x_decode(v).encode("utf-8").hex()
        elif t == "b":
            v = "1" if v else "0"
        elif t == "d":
            v = v + "|" + rest[0]
        print("C", r, c, t, v, sep="\t")
