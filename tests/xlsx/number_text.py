#!/usr/bin/python3
"""Prints, for every cell of the first sheet of a workbook, one line: its reference, the
text of its <v> as stored in the sheet XML, the Python type openpyxl reads and the value
as float.hex(), so a test sees both the written text and what a reader makes of it."""
import re, sys, warnings, zipfile
import openpyxl

warnings.simplefilter("ignore")
with zipfile.ZipFile(sys.argv[1]) as z:
    xml = z.read("xl/worksheets/sheet1.xml").decode()
texts = dict(re.findall(r'<c r="([A-Z]+[0-9]+)"[^>]*><v>([^<]*)</v>', xml))
ws = openpyxl.load_workbook(sys.argv[1], data_only=True).worksheets[0]
for row in ws.iter_rows():
    for c in row:
        if c.value is None:
            continue
        print(c.coordinate, texts.get(c.coordinate, "?"), type(c.value).__name__, float(c.value).hex(), sep="\t")
