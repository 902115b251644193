#!/usr/bin/python3
"""Workbooks of formatted cells made by openpyxl, and what openpyxl reads back.

  formatted_book.py make OUT.xlsx CELLS.json [--1904] [--across] [--shared]
      writes one sheet "Sheet1" with CELLS (a list of [value, number format]) in column A,
      one a row (with --across: in row 1, one a column); a value is a number, a text, or {"date": ISO text} for a date-time that
      openpyxl stores in the workbook's date system (1904 with --1904); texts are inline
      strings (t="inlineStr", as openpyxl writes them), with --shared shared strings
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


def shared_strings(path):
    """Rewrites the inline-string cells of the first sheet (as openpyxl writes texts) as
    shared-string cells of a new xl/sharedStrings.xml, styles kept."""
    import re, zipfile
    with zipfile.ZipFile(path) as z:
        members = [(i.filename, z.read(i.filename)) for i in z.infolist()]
    parts = dict(members)
    strings = []

    def shared(m):
        strings.append(m.group(3))
        return '<c %st="s"%s><v>%d</v></c>' % (m.group(1), m.group(2), len(strings) - 1)

    sheet = re.sub(r'<c ([^>]*)t="inlineStr"([^>]*)><is><t>([^<]*)</t></is></c>', shared,
                   parts["xl/worksheets/sheet1.xml"].decode())
    assert "inlineStr" not in sheet
    parts["xl/worksheets/sheet1.xml"] = sheet.encode()
    parts["xl/sharedStrings.xml"] = (
        '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="%d" uniqueCount="%d">%s</sst>' %
        (len(strings), len(strings), "".join("<si><t>%s</t></si>" % t for t in strings))).encode()
    parts["[Content_Types].xml"] = parts["[Content_Types].xml"].replace(
        b"</Types>", b'<Override PartName="/xl/sharedStrings.xml" ContentType="application/'
        b'vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>')
    parts["xl/_rels/workbook.xml.rels"] = parts["xl/_rels/workbook.xml.rels"].replace(
        b"</Relationships>", b'<Relationship Id="rIdShared" Type="http://schemas.openxmlformats.org/officeDocument/'
        b'2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, _ in members:
            z.writestr(name, parts[name])
        z.writestr("xl/sharedStrings.xml", parts["xl/sharedStrings.xml"])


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
    if "--shared" in sys.argv:
        shared_strings(sys.argv[2])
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
