#!/usr/bin/python3
"""Every corpus workbook merged alone, one worksheet at a time: LibreOffice must show each
number and date cell of the result with the same text as the same cell of the source.

    corpus_display.py MERGE DUMP CORPUS_XLSX_DIR ALLOWED_TSV WORK_DIR

MERGE is tabulor-merge; DUMP is the test dump of our reader (xlsx_dump), which gives each
worksheet's used range (where the merge starts copying) and the type of each cell. Source
workbooks and results are converted to CSV "as shown" by soffice, in small batches on a few
instances with their own profiles, each batch under a time limit.

ALLOWED_TSV lists the differences that are expected, one a line: workbook, sheet, cells (a
reference, a rectangle "B2:C9", "*" for every cell of that sheet, or "(merge)" for a workbook
the merge refuses), how often ("always", or "sometimes" for a random value that may come out
the same by chance) and the reason. A difference not listed fails, and so does an "always"
line that no longer occurs, so that the list cannot go stale. Prints every failure; exits 1
if any.
"""
import concurrent.futures
import csv
import json
import shutil
import subprocess
import sys
from pathlib import Path

from corpus_libreoffice import column_letters, column_number, convert_all, report

CSV_FILTER = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,-1"
INSTANCES = 3
MERGE_JOBS = 6
RESULT_SHEET = "数据合并结果"


def parse_ref(ref):
    """"AB12" -> (12, 28)."""
    letters = ref.rstrip("0123456789")
    return int(ref[len(letters):]), column_number(letters)


def covers(cells, ref):
    if cells in ("*", ref):
        return True
    if ":" not in cells or ref == "(merge)":
        return False
    (r1, c1), (r2, c2) = (parse_ref(x) for x in cells.split(":"))
    r, c = parse_ref(ref)
    return r1 <= r <= r2 and c1 <= c <= c2


def dump(tool, book):
    """[(sheet name, used [r1, r2, c1, c2], {(row, col): type})] of the worksheets."""
    run = subprocess.run([tool, "--no-texts", str(book)], capture_output=True, text=True)
    if run.returncode != 0:
        return None
    sheets = []
    for line in run.stdout.splitlines():
        item = json.loads(line)
        if isinstance(item, dict):
            sheets.append((item["sheet"], item["used"], {}) if item["kind"] == "worksheet" else None)
        elif sheets and sheets[-1] is not None and item[2] in ("n", "d"):
            sheets[-1][2][(item[0], item[1])] = item[2]
    return [s for s in sheets if s is not None]


def merge_alone(tool, book, number, work):
    """The result of merging the number-th worksheet of book alone, or None if refused."""
    folder = work / "merge" / f"{book.stem}.{number}"
    src, out = folder / "src", folder / "out"
    src.mkdir(parents=True)
    out.mkdir()
    shutil.copy(book, src / book.name)
    run = subprocess.run([tool, str(src), str(out), "--sheet", str(number), "--jobs", "1"],
                         stdin=subprocess.DEVNULL, capture_output=True, text=True)
    made = out / "合并结果.xlsx"
    if run.returncode != 0 or not made.exists():
        return None, (run.stdout + run.stderr).strip()
    result = work / "results" / f"{book.stem}__sheet{number}.xlsx"
    made.rename(result)
    return result, ""


def read_csv(path):
    if not path.exists():
        return None
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.reader(f))


def shown(rows, r, c):
    if r < 1 or r > len(rows) or c < 1 or c > len(rows[r - 1]):
        return ""
    return rows[r - 1][c - 1]


def main():
    merge_tool, dump_tool, corpus, allowed_path, work = sys.argv[1:6]
    corpus, work = Path(corpus), Path(work)
    for sub in ("merge", "results", "csv", "profiles"):
        (work / sub).mkdir(parents=True, exist_ok=True)

    allowed = []
    for line in Path(allowed_path).read_text(encoding="utf-8").splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        book, sheet, cells, often, reason = line.split("\t")
        assert often in ("always", "sometimes"), line
        allowed.append({"book": book, "sheet": sheet, "cells": cells, "always": often == "always", "reason": reason,
                        "seen": 0})

    def is_allowed(book, sheet, ref):
        for a in allowed:
            if a["book"] == book and a["sheet"] == sheet and covers(a["cells"], ref):
                a["seen"] += 1
                return True
        return False

    failures = []
    books = sorted(corpus.glob("*.xlsx"))
    sheets_of = {}
    jobs = []
    for book in books:
        sheets = dump(dump_tool, book)
        if sheets is None:
            failures.append(f"{book.name}: our reader cannot read it")
            continue
        sheets_of[book] = sheets
        for number, (name, used, cells) in enumerate(sheets, 1):
            if cells:
                jobs.append((book, number))

    results = {}
    with concurrent.futures.ThreadPoolExecutor(MERGE_JOBS) as pool:
        futures = {pool.submit(merge_alone, merge_tool, book, number, work): (book, number) for book, number in jobs}
        for future in concurrent.futures.as_completed(futures):
            book, number = futures[future]
            result, output = future.result()
            if result is None:
                if not is_allowed(book.name, "", "(merge)"):
                    failures.append(f"{book.name} sheet {number}: the merge refused it: {output}")
            else:
                results[(book, number)] = result

    # Every source (a copy: soffice leaves lock files beside what it opens) and every result
    # to CSV, spread over a few soffice instances.
    (work / "sources").mkdir(exist_ok=True)
    for book in {book for book, _ in results}:
        shutil.copy(book, work / "sources" / book.name)
    files = sorted((work / "sources").iterdir()) + sorted(results.values())
    for names in convert_all(files, CSV_FILTER, work / "csv", work / "profiles", INSTANCES):
        print(f"soffice stalled twice on: {' '.join(names)}")

    compared = 0
    for (book, number), result in sorted(results.items()):
        name, used, cells = sheets_of[book][number - 1]
        source_rows = read_csv(work / "csv" / f"{book.stem}-{name}.csv")
        result_rows = read_csv(work / "csv" / f"{result.stem}-{RESULT_SHEET}.csv")
        if source_rows is None or result_rows is None:
            which = "source" if source_rows is None else "result"
            failures.append(f"{book.name} [{name}]: LibreOffice wrote no CSV of the {which}")
            continue
        r1, c1 = used[0], used[2]
        for (r, c) in sorted(cells):
            want = shown(source_rows, r, c)
            got = shown(result_rows, r - r1 + 1, c - c1 + 1)
            compared += 1
            if want == got:
                continue
            ref = column_letters(c) + str(r)
            if not is_allowed(book.name, name, ref):
                failures.append(f"{book.name} [{name}] {ref}: source shows {want!r}, the result {got!r}")

    for a in allowed:
        if a["seen"] == 0 and a["always"]:
            failures.append(f"listed difference no longer occurs (remove it): "
                            f"{a['book']} [{a['sheet']}] {a['cells']} ({a['reason']})")
    return report(failures, f"{len(books)} workbooks, {len(results)} sheets merged, {compared} number and date "
                            f"cells compared, {sum(a['seen'] for a in allowed)} listed differences seen")


if __name__ == "__main__":
    sys.exit(main())
