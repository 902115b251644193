#!/usr/bin/python3
"""Writes a zip archive for the update tests with Python's own zipfile module.

usage: make_zip.py PLAN_JSON
PLAN_JSON: {"out": "/path/x.zip", "entries": [ENTRY, ...]}
ENTRY: {"name": "a/b.txt", "text": "...", or "data_file": "/path",
        "mode": 0o100755 (unix mode with its type bits; default a plain file 0o100644),
        "method": "stored" | "deflated" (default deflated),
        "corrupt": true (stored, then one byte of its data is changed),
        "windows": true (made on Windows: no Unix mode recorded)}
"""
import json
import sys
import zipfile

plan = json.load(open(sys.argv[1]))
corrupt = []
with zipfile.ZipFile(plan["out"], "w") as z:
    for e in plan["entries"]:
        info = zipfile.ZipInfo(e["name"], date_time=(2024, 1, 2, 3, 4, 6))
        info.create_system = 0 if e.get("windows") else 3
        info.external_attr = e.get("mode", 0o100644) << 16
        if e["name"].endswith("/"):
            info.external_attr |= 0x10
        stored = e.get("method") == "stored" or e.get("corrupt")
        info.compress_type = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
        if "data_file" in e:
            data = open(e["data_file"], "rb").read()
        else:
            data = e.get("text", "").encode("utf-8")
        z.writestr(info, data)
        if e.get("corrupt"):
            corrupt.append(data)
if corrupt:
    raw = bytearray(open(plan["out"], "rb").read())
    for data in corrupt:
        at = raw.find(data)
        raw[at] ^= 0x01
    open(plan["out"], "wb").write(bytes(raw))
