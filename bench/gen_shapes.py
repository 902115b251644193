#!/usr/bin/python3
"""Benchmark corpora of other shapes than the shared generator's ten mixed columns.

  gen_shapes.py text OUT N ROWS         every cell a distinct text (10 columns)
  gen_shapes.py wide OUT N ROWS COLS    COLS columns: numbers, every tenth a pooled text

Each workbook has one sheet "Data": a header row and ROWS data rows. Deterministic (seeded
per file); the files are made in parallel, one process per core. Made with Debian's
python3-xlsxwriter in its default mode, so texts sit in the shared-string table as Excel
writes them. Run it with /usr/bin/python3.
"""
import multiprocessing
import os
import random
import sys

import xlsxwriter

WORDS = ["北京", "上海", "合并", "数据", "报表", "Berlin", "Paris", "São Paulo", "total", "note",
         "review", "pending", "已审核", "待处理", "urgent", "call back", "季度", "invoice"]
POOLED = ["A类", "B类", "C类", "office", "retail", "wholesale", "online", "other"]


def distinct_text(rnd, f, r, c):
    """A text no other cell of the corpus holds: its position, then a few random words."""
    return f"{f}-{r}-{c} " + " ".join(rnd.choice(WORDS) for _ in range(rnd.randrange(1, 6)))


def make_book(task):
    shape, out, f, rows, cols = task
    rnd = random.Random(7000 + f)
    book = xlsxwriter.Workbook(os.path.join(out, f"wb_{f:05d}.xlsx"))
    sheet = book.add_worksheet("Data")
    sheet.write_row(0, 0, [f"col{c + 1}" for c in range(cols)])
    for r in range(1, rows + 1):
        if shape == "text":
            for c in range(cols):
                sheet.write_string(r, c, distinct_text(rnd, f, r, c))
        else:
            for c in range(cols):
                if c % 10 == 9:
                    sheet.write_string(r, c, rnd.choice(POOLED))
                elif c % 2:
                    sheet.write_number(r, c, round(rnd.uniform(-1e5, 1e5), 2))
                else:
                    sheet.write_number(r, c, rnd.randrange(0, 100000))
    book.close()


def main(argv):
    if len(argv) < 5 or argv[1] not in ("text", "wide") or (argv[1] == "wide") != (len(argv) == 6):
        sys.exit(__doc__)
    shape, out, files, rows = argv[1], argv[2], int(argv[3]), int(argv[4])
    cols = int(argv[5]) if shape == "wide" else 10
    os.makedirs(out, exist_ok=True)
    tasks = [(shape, out, f, rows, cols) for f in range(files)]
    with multiprocessing.Pool(min(len(tasks), os.cpu_count() or 1) or 1) as pool:
        pool.map(make_book, tasks, chunksize=1)
    print("wrote", files, "files to", out)


if __name__ == "__main__":
    main(sys.argv)
