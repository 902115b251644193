#!/usr/bin/python3
"""Every number and date of a merge result fits its column when LibreOffice prints it: no
cell shows ### (what LibreOffice draws where a number or date is wider than its column).

    corpus_render.py MERGE CORPUS_XLSX_DIR WORK_DIR

MERGE is tabulor-merge. The results checked are the corpus merged whole into one sheet and
each corpus workbook merged alone (every sheet of it). Printing a result as it is would take
thousands of pages (the whole corpus is 75,000 rows by 141 columns, mostly texts), so each
result is printed as a sheet of what decides whether a number fits: every distinct number
or date cell (its value and its style, the result's own styles part) in a column as wide as
the result gave its column, packed into a grid of such columns with the row and column
headings printed. soffice turns these sheets to PDF (in batches, each instance with its own
profile, each batch under a time limit), pdftotext gives the place of every word, and a ###
is traced back through the headings to the result's cell. Prints every failure, naming the
result, its sheet and cell, the value, its format and the column's width; exits 1 if any.
"""
import collections
import concurrent.futures
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET
import zipfile
from pathlib import Path

from corpus_libreoffice import column_letters, column_number, convert_all, report

MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
REL = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"
PKG_REL = "{http://schemas.openxmlformats.org/package/2006/relationships}"
GRID_ROWS = 40        # rows of the grid: one page high, so each page prints its own headings
INSTANCES = 3
MERGE_JOBS = 6
BATCH_SECONDS = 150
DEFAULT_WIDTH = 8.43  # characters, of a column without a width of its own


def merge(tool, src, out, jobs):
    """Runs the merge of the folder src into out; the result's path, or None and the output."""
    out.mkdir(parents=True)
    run = subprocess.run([tool, str(src), str(out), "--jobs", str(jobs)], stdin=subprocess.DEVNULL,
                         capture_output=True, text=True)
    made = out / "合并结果.xlsx"
    # 3: merged, with workbooks that could not be opened skipped.
    if run.returncode not in (0, 3) or not made.exists():
        return None, (run.stdout + run.stderr).strip()[-2000:]
    return made, ""


def merge_alone(tool, book, work):
    src = work / "merge" / book.stem / "src"
    src.mkdir(parents=True)
    shutil.copy(book, src / book.name)
    return merge(tool, src, work / "merge" / book.stem / "out", 1)


def worksheets(z):
    """[(sheet name, part name)] of the workbook, in its order."""
    targets = {r.get("Id"): r.get("Target") for r in ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))
               .iter(PKG_REL + "Relationship")}
    out = []
    for s in ET.fromstring(z.read("xl/workbook.xml")).iter(MAIN + "sheet"):
        target = targets[s.get(REL + "id")]
        out.append((s.get("name"), target.lstrip("/") if target.startswith("/") else "xl/" + target))
    return out


def format_codes(z):
    """The number format code of each cell style, by style index."""
    styles = ET.fromstring(z.read("xl/styles.xml"))
    custom = {f.get("numFmtId"): f.get("formatCode") for f in styles.iter(MAIN + "numFmt")}
    xfs = styles.find(MAIN + "cellXfs")
    out = []
    for xf in xfs.findall(MAIN + "xf") if xfs is not None else []:
        fid = xf.get("numFmtId", "0")
        out.append(custom.get(fid, f"built-in {fid}"))
    return out


def number_cells(z, part):
    """The sheet's column widths {column: width text}, its sheetFormatPr element as text,
    and its number and date cells [(reference, style, value text)]."""
    widths, cells = {}, []
    with z.open(part) as f:
        for _, e in ET.iterparse(f):
            if e.tag == MAIN + "col" and e.get("width") is not None:
                for c in range(int(e.get("min")), int(e.get("max")) + 1):
                    widths[c] = e.get("width")
            elif e.tag == MAIN + "c":
                v = e.find(MAIN + "v")
                if e.get("t", "n") == "n" and v is not None and v.text:
                    cells.append((e.get("r"), int(e.get("s", "0")), v.text))
                e.clear()
            elif e.tag == MAIN + "row":
                e.clear()
    head = z.read(part)[:8192].decode("utf-8", "replace")
    found = re.search(r"<sheetFormatPr[^>]*/>", head)
    return widths, found.group(0) if found else "", cells


def render_copy(result, copy):
    """Writes the grid sheet of the result to copy; returns {(grid column, grid row):
    (sheet, reference, style, value, width, how many cells alike)} and the width of each
    grid column in characters."""
    with zipfile.ZipFile(result) as z:
        sheets = worksheets(z)
        # (width, style, value) -> the cells that show it: cells alike print alike.
        alike = collections.OrderedDict()
        sheet_format = ""
        for name, part in sheets:
            widths, fmt, cells = number_cells(z, part)
            sheet_format = sheet_format or fmt
            for ref, style, value in cells:
                col = column_number(ref.rstrip("0123456789"))
                alike.setdefault((widths.get(col), style, value), []).append((name, ref))
        grid, widths, cols, rows = {}, {}, [], collections.defaultdict(list)
        by_width = collections.defaultdict(list)
        for key in alike:
            by_width[key[0]].append(key)
        col = 0
        for width in sorted(by_width, key=lambda w: -1.0 if w is None else float(w)):
            keys = by_width[width]
            for at in range(0, len(keys), GRID_ROWS):
                col += 1
                widths[col] = DEFAULT_WIDTH if width is None else float(width)
                if width is not None:
                    cols.append(f'<col min="{col}" max="{col}" width="{width}" customWidth="1"/>')
                for row, key in enumerate(keys[at:at + GRID_ROWS], 1):
                    (sheet, ref), count = alike[key][0], len(alike[key])
                    grid[(col, row)] = (sheet, ref, key[1], key[2], width, count)
                    rows[row].append(f'<c r="{column_letters(col)}{row}" s="{key[1]}"><v>{key[2]}</v></c>')
        body = "".join(f'<row r="{r}">{"".join(rows[r])}</row>' for r in sorted(rows))
        sheet_xml = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                     f'<worksheet xmlns="{MAIN[1:-1]}">{sheet_format}'
                     + (f"<cols>{''.join(cols)}</cols>" if cols else "")
                     + f'<sheetData>{body}</sheetData><printOptions headings="1"/>'
                     '<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>'
                     '</worksheet>')
        empty = f'<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="{MAIN[1:-1]}"><sheetData/></worksheet>'
        parts = {part: (sheet_xml if k == 0 else empty) for k, (_, part) in enumerate(sheets)}
        with zipfile.ZipFile(copy, "w", zipfile.ZIP_DEFLATED) as out:
            for item in z.infolist():
                out.writestr(item.filename, parts.get(item.filename) or z.read(item.filename))
    return grid, widths


WORD = re.compile(r'<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>')


def column_bounds(headings, widths):
    """[(left, right, column)] on the page, from the centres of the column letters
    [(centre, column)] and the columns' widths in characters: a column is as many points
    wide as its characters times one scale, which the distances between the centres give."""
    if len(headings) == 1:
        centre, col = headings[0]
        return [(centre - 1000, centre + 1000, col)]
    pairs = list(zip(headings, headings[1:]))
    scale = sum(b[0] - a[0] for a, b in pairs) / sum((widths[a[1]] + widths[b[1]]) / 2 for a, b in pairs)
    # Each boundary from the two centres beside it, so errors do not add up along the page.
    inner = [(a[0] + b[0]) / 2 + scale * (widths[a[1]] - widths[b[1]]) / 4 for a, b in pairs]
    lefts = [headings[0][0] - scale * widths[headings[0][1]] / 2] + inner
    rights = inner + [headings[-1][0] + scale * widths[headings[-1][1]] / 2]
    return [(lo, hi, col) for lo, hi, (_, col) in zip(lefts, rights, headings)]


def shown_overflows(pdf, widths):
    """[(page, grid column, grid row)] of every ### of the PDF, and texts saying why one could
    not be placed. Each page prints the column letters on its top line, centred over their
    columns, and the row numbers centred in a column at its left; widths gives each grid
    column's width in characters."""
    text = subprocess.run(["pdftotext", "-bbox", str(pdf), "-"], capture_output=True, text=True).stdout
    found, problems = [], []
    for page_no, page in enumerate(text.split("<page ")[1:], 1):
        words = [(float(a), float(b), float(c), float(d), w) for a, b, c, d, w in WORD.findall(page)]
        overflows = [w for w in words if w[4] == "###"]
        if not overflows:
            continue
        top = min(w[1] for w in words)
        headings = sorted(((w[0] + w[2]) / 2, column_number(w[4])) for w in words
                          if w[1] < top + 3 and w[4].isalpha() and w[4].isupper())
        left = min(words, key=lambda w: w[0])
        row_heads = [((w[1] + w[3]) / 2, int(w[4])) for w in words
                     if w[4].isdigit() and abs(w[0] + w[2] - left[0] - left[2]) < 3 and w[1] >= top + 3]
        bounds = column_bounds(headings, widths) if headings and all(c in widths for _, c in headings) else []
        for x0, y0, x1, y1, _ in overflows:
            cols = [col for lo, hi, col in bounds if lo <= (x0 + x1) / 2 < hi]
            if not cols or not row_heads:
                problems.append(f"{pdf.name} page {page_no}: a ### at ({x0:.0f}, {y0:.0f}) outside the headings")
                continue
            row = min(row_heads, key=lambda h: abs(h[0] - (y0 + y1) / 2))[1]
            found.append((page_no, cols[0], row))
    return found, problems


def main():
    # soffice takes its profile as a file URL: the folders must be absolute.
    merge_tool, corpus, work = sys.argv[1], Path(sys.argv[2]).resolve(), Path(sys.argv[3]).resolve()
    for sub in ("merge", "copies", "pdf", "profiles"):
        (work / sub).mkdir(parents=True, exist_ok=True)
    failures, skipped = [], []
    results = {}
    whole, output = merge(merge_tool, corpus, work / "merge" / "whole", 4)
    if whole is None:
        failures.append(f"the corpus merged whole: the merge failed: {output}")
    else:
        results["the corpus merged whole"] = whole
    books = sorted(corpus.glob("*.xlsx"))
    with concurrent.futures.ThreadPoolExecutor(MERGE_JOBS) as pool:
        for book, (result, output) in zip(books, pool.map(lambda b: merge_alone(merge_tool, b, work), books)):
            if result is None:
                skipped.append(book.name)  # the corpus display check names refused merges
            else:
                results[f"{book.name} merged alone"] = result

    grids, copies, cells = {}, [], 0
    for k, (label, result) in enumerate(results.items()):
        copy = work / "copies" / f"result{k}.xlsx"
        grids[copy.stem] = (label, *render_copy(result, copy))
        cells += len(grids[copy.stem][1])
        copies.append(copy)
    for names in convert_all(copies, "pdf", work / "pdf", work / "profiles", INSTANCES,
                                             seconds=BATCH_SECONDS):
        failures.append("soffice stalled twice on: " + ", ".join(grids[Path(n).stem][0] for n in names))

    for stem, (label, grid, widths) in grids.items():
        pdf = work / "pdf" / f"{stem}.pdf"
        if not pdf.exists():
            failures.append(f"{label}: LibreOffice wrote no PDF of it")
            continue
        found, problems = shown_overflows(pdf, widths)
        failures += [f"{label}: {p}" for p in problems]
        for page, col, row in found:
            if (col, row) not in grid:
                failures.append(f"{label}: a ### on page {page} where no cell was placed "
                                f"({column_letters(col)}{row} of the printed grid)")
                continue
            sheet, ref, style, value, width, count = grid[(col, row)]
            with zipfile.ZipFile(results[label]) as z:
                codes = format_codes(z)
            code = codes[style] if style < len(codes) else f"style {style}"
            more = f" (and {count - 1} more cells of the same value, format and width)" if count > 1 else ""
            failures.append(f"{label} [{sheet}] {ref}: {value} in format {code!r} shows ### in a column "
                            f"{'of the default width' if width is None else width + ' wide'}{more}")
    return report(failures, f"{len(results)} results printed ({cells} distinct number and date cells), "
                            f"{len(skipped)} workbooks the merge refused")


if __name__ == "__main__":
    sys.exit(main())
