#!/usr/bin/python3
"""Checks the links of a workbook package read as plain zip and XML: every part has a
content type (an Override, or a Default for its extension), every Override names a part
that is there, and every relationship of every .rels part leads to a part that is there.
Prints one line per part: its name and its content type, sorted; then one line per
relationship: the .rels part, the relationship's type (its last path segment) and the
part it leads to. Exits 1 with the faults on stderr."""
import posixpath, sys, zipfile
import xml.etree.ElementTree as ET

CT = "{http://schemas.openxmlformats.org/package/2006/content-types}"
PKG = "{http://schemas.openxmlformats.org/package/2006/relationships}"

z = zipfile.ZipFile(sys.argv[1])
names = set(z.namelist())
types = ET.fromstring(z.read("[Content_Types].xml"))
defaults = {d.get("Extension").lower(): d.get("ContentType") for d in types.iter(CT + "Default")}
overrides = {o.get("PartName").lstrip("/"): o.get("ContentType") for o in types.iter(CT + "Override")}
faults = []
for part in overrides:
    if part not in names:
        faults.append(f"content type for a missing part {part}")
lines = []
for part in sorted(names - {"[Content_Types].xml"}):
    t = overrides.get(part) or defaults.get(part.rsplit(".", 1)[-1].lower())
    if t is None:
        faults.append(f"no content type for {part}")
    lines.append(f"{part}\t{t}")
for rels in sorted(n for n in names if n.endswith(".rels")):
    base = posixpath.dirname(posixpath.dirname(rels))
    ids = set()
    for r in ET.fromstring(z.read(rels)).iter(PKG + "Relationship"):
        if r.get("Id") in ids:
            faults.append(f"{rels}: relationship id {r.get('Id')} used twice")
        ids.add(r.get("Id"))
        target = posixpath.normpath(posixpath.join(base, r.get("Target")))
        if target not in names:
            faults.append(f"{rels}: {r.get('Id')} leads to a missing part {target}")
        lines.append(f"{rels}\t{r.get('Type').rsplit('/', 1)[-1]}\t{target}")
print("\n".join(lines))
if faults:
    sys.stderr.write("\n".join(faults) + "\n")
    sys.exit(1)
