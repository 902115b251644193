#!/usr/bin/python3
"""Reads a workbook package as plain zip and XML, without a spreadsheet library: every
.xml and .rels part must be well-formed XML. Prints one line per worksheet in workbook
order: its name (UTF-8 as hex), its part, the ref of its <dimension> (or "-" when it has
none) and whether the dimension is the worksheet's first child ("first" or "not-first").
Exits 1 with a message on stderr when a part is not well-formed."""
import posixpath, sys, zipfile
import xml.etree.ElementTree as ET

MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
REL = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"
PKG = "{http://schemas.openxmlformats.org/package/2006/relationships}"

z = zipfile.ZipFile(sys.argv[1])
parsed = {}
for name in z.namelist():
    if name.endswith(".xml") or name.endswith(".rels"):
        try:
            parsed[name] = ET.fromstring(z.read(name))
        except ET.ParseError as e:
            sys.stderr.write(f"{name}: {e}\n")
            sys.exit(1)

targets = {r.get("Id"): r.get("Target") for r in parsed["xl/_rels/workbook.xml.rels"].iter(PKG + "Relationship")}
for sheet in parsed["xl/workbook.xml"].iter(MAIN + "sheet"):
    part = posixpath.normpath(posixpath.join("xl", targets[sheet.get(REL + "id")]))
    root = parsed[part]
    dim = root.find(MAIN + "dimension")
    ref = "-" if dim is None else dim.get("ref")
    where = "first" if len(root) and root[0].tag == MAIN + "dimension" else "not-first"
    print("\t".join([sheet.get("name").encode("utf-8").hex(), part, ref, where]))
