#!/usr/bin/python3
"""Compares our reader's dump (JSON lines from dump.cpp) of a workbook with what openpyxl
reads (read-only, data_only, dimensions reset). Prints one JSON object:
{"status": "ok"|"openpyxl-fails", "diffs": {category: [examples...]}}.
Categories name known ways in which openpyxl is wrong; "mismatch" is anything else."""
import datetime, json, sys, warnings
import openpyxl
from openpyxl.utils.datetime import from_excel, WINDOWS_EPOCH
import re

warnings.simplefilter("ignore")
book, dump = sys.argv[1], sys.argv[2]
X_RE = re.compile(r"_x([0-9A-Fa-f]{4})_")

def x_decode(s):
    s = X_RE.sub(lambda m: chr(int(m.group(1), 16)), s)
    return s.encode("utf-16", "surrogatepass").decode("utf-16", "replace")

try:
    wb = openpyxl.load_workbook(book, read_only=True, data_only=True, keep_links=False)
    theirs = []
    for ws in wb.worksheets:
        ws.reset_dimensions()
        cells = {}
        for row in ws.iter_rows():
            for c in row:
                if getattr(c, "value", None) is not None:
                    cells[(c.row, c.column)] = c.value
        theirs.append((ws.title, cells))
    epoch1904 = wb.epoch != WINDOWS_EPOCH
except Exception as e:  # openpyxl cannot read it: nothing to compare
    print(json.dumps({"status": "openpyxl-fails", "error": f"{type(e).__name__}: {e}"}))
    sys.exit(0)

ours = []
with open(dump, encoding="utf-8") as fh:
    for line in fh:
        obj = json.loads(line)
        if isinstance(obj, dict):
            if "error" in obj:
                print(json.dumps({"status": "ours-fails"}))
                sys.exit(0)
            ours.append((obj["sheet"], obj["kind"], {}))
        else:
            ours[-1][2][(obj[0], obj[1])] = obj[2:]
ours = [(t, c) for t, k, c in ours if k == "worksheet"]

diffs = {}
def note(cat, what):
    diffs.setdefault(cat, [])
    if len(diffs[cat]) < 5:
        diffs[cat].append(what)

if [t for t, _ in ours] != [t for t, _ in theirs]:
    note("sheets", f"ours {[t for t, _ in ours]} theirs {[t for t, _ in theirs]}")
for (title, oc), (_, tc) in zip(ours, theirs):
    for key in sorted(set(oc) | set(tc)):
        where = f"{title}!{openpyxl.utils.get_column_letter(key[1]) if key[1] <= 16384 else key[1]}{key[0]}"
        o, t = oc.get(key), tc.get(key)
        if o is None:
            note("mismatch", f"{where}: only openpyxl has {t!r}")
            continue
        kind, val = o[0], o[1]
        if t is None:
            if kind == "s" and val == "":
                continue
            note("mismatch", f"{where}: only we have {o!r}")
            continue
        if kind == "n" and not isinstance(t, bool) and isinstance(t, (int, float)) and float(t) == val:
            continue
        if kind == "b" and isinstance(t, bool) and t == val:
            continue
        if kind in ("s", "e") and isinstance(t, str):
            if t == val:
                continue
            if x_decode(t) == val:
                note("x-escape", f"{where}: openpyxl leaves {t!r} undecoded")
                continue
            note("mismatch", f"{where}: ours {val!r} theirs {t!r}")
            continue
        if kind == "d":
            if isinstance(t, (int, float)) and not isinstance(t, bool):
                raw = val - 1462 if epoch1904 else val
                if abs(raw - t) < 1e-9:
                    note("date-format", f"{where}: openpyxl gives the number {t!r} for a {o[2]} format")
                    continue
            try:
                mine = from_excel(val, WINDOWS_EPOCH, timedelta=isinstance(t, datetime.timedelta))
            except (OverflowError, ValueError):
                mine = None
            if isinstance(t, datetime.time) and isinstance(mine, datetime.datetime):
                if mine.time() == t:
                    continue
            if mine == t:
                continue
            if type(t) is datetime.date and isinstance(mine, datetime.datetime) and mine == datetime.datetime.combine(t, datetime.time()):
                continue
            if isinstance(t, datetime.datetime) and isinstance(mine, datetime.datetime) and abs((mine - t).total_seconds()) < 0.002:
                continue
            if epoch1904 and o[2] == "time" and isinstance(t, datetime.datetime):
                try:
                    if abs((from_excel(val, openpyxl.utils.datetime.CALENDAR_MAC_1904) - t).total_seconds()) < 0.002:
                        note("time-1904", f"{where}: ours the time {val!r}, openpyxl {t!r} in the 1904 epoch")
                        continue
                except (OverflowError, ValueError):
                    pass
            if isinstance(t, datetime.datetime) and isinstance(mine, datetime.time):
                note("time-of-day", f"{where}: ours {mine!r} theirs {t!r}")
                continue
            note("mismatch", f"{where}: ours {o!r} -> {mine!r}, theirs {t!r}")
            continue
        if kind == "n" and isinstance(t, (datetime.datetime, datetime.date, datetime.time, datetime.timedelta)):
            note("not-date", f"{where}: we see the number {val!r}, openpyxl a date {t!r}")
            continue
        note("mismatch", f"{where}: ours {o!r} theirs {t!r}")
print(json.dumps({"status": "ok", "diffs": diffs}, ensure_ascii=False))
