#!/usr/bin/python3
"""Compares two workbooks value by value with openpyxl: the same sheets in the same
order, the same cells, and in every cell the same type and the same value (floats
bit for bit). Prints the first differences and exits 1 when there are any.

    compare_workbooks.py EXPECTED.xlsx ACTUAL.xlsx
"""
import sys
import openpyxl


def cells(path):
    wb = openpyxl.load_workbook(path, read_only=True, data_only=True)
    out = []
    for ws in wb.worksheets:
        rows = [tuple(c for c in row) for row in ws.iter_rows(values_only=True)]
        # Trailing empty cells carry no value; a writer may or may not store them.
        while rows and all(v is None for v in rows[-1]):
            rows.pop()
        rows = [tuple(row[:max((i + 1 for i, v in enumerate(row) if v is not None), default=0)]) for row in rows]
        out.append((ws.title, rows))
    wb.close()
    return out


def main():
    expected, actual = cells(sys.argv[1]), cells(sys.argv[2])
    problems = []
    if [t for t, _ in expected] != [t for t, _ in actual]:
        problems.append(f"sheets differ: {[t for t, _ in expected]} != {[t for t, _ in actual]}")
    count = 0
    for (title, erows), (_, arows) in zip(expected, actual):
        if len(erows) != len(arows):
            problems.append(f"{title}: {len(erows)} rows expected, {len(arows)} found")
        for r, (erow, arow) in enumerate(zip(erows, arows), start=1):
            for c in range(max(len(erow), len(arow))):
                ev = erow[c] if c < len(erow) else None
                av = arow[c] if c < len(arow) else None
                count += 1
                if type(ev) is not type(av) or ev != av:
                    problems.append(f"{title}!R{r}C{c + 1}: expected {ev!r}, found {av!r}")
    if problems:
        print("\n".join(problems[:20]))
        if len(problems) > 20:
            print(f"... {len(problems) - 20} more differences")
        return 1
    print(f"same values: {count} cells in {len(expected)} sheet(s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
