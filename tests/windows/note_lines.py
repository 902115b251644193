#!/usr/bin/python3
"""Reads the lines of text in a screenshot of the must-read note's dialog.

    note_lines.py SCREENSHOT.png MAIN_WINDOW_SOURCE

The note's lines are counted in the program's source (the string kMustReadNote), the
lines of text in the picture by their rows of dark pixels: each line of the note must be
one line of text in the dialog, the last row of dark pixels being the OK button. A box
that wraps the text again at a width of its own shows more lines than the note has; a box
too narrow for its longest line cuts that line off at its right edge.

Prints what it found, and on its last line "button X Y": the middle of the button, in the
picture's pixels. Exits 1 when the lines are not the note's.
"""

import re
import subprocess
import sys

DARK = 110  # grey level below which a pixel is taken for ink (text on a light dialog)


def note_lines(source_path):
    text = open(source_path, encoding="utf-8").read()
    found = re.search(r"kMustReadNote\s*=\s*((?:\s*\"(?:[^\"\\]|\\.)*\")+)\s*;", text)
    if not found:
        sys.exit(f"note_lines: kMustReadNote not found in {source_path}")
    literal = "".join(re.findall(r"\"((?:[^\"\\]|\\.)*)\"", found.group(1)))
    note = literal.replace("\\\\", "\0").replace("\\n", "\n").replace("\0", "\\")
    return [line for line in note.split("\n") if line]


def grey_pixels(png):
    size = subprocess.run(["identify", "-format", "%w %h", png], check=True, capture_output=True, text=True)
    width, height = (int(v) for v in size.stdout.split())
    raw = subprocess.run(["convert", png, "-colorspace", "Gray", "-depth", "8", "gray:-"], check=True,
                         capture_output=True).stdout
    if len(raw) != width * height:
        sys.exit(f"note_lines: {png}: {len(raw)} bytes of pixels for {width}x{height}")
    return width, height, raw


def bands(rows):
    """Runs of row numbers at most two rows apart: [(first, last), ...]. Lines of text are
    further apart than that; a button's dotted focus ring has ink every other row."""
    out = []
    for y in rows:
        if out and y <= out[-1][1] + 3:
            out[-1] = (out[-1][0], y)
        else:
            out.append((y, y))
    return out


def main():
    png, source = sys.argv[1], sys.argv[2]
    expected = note_lines(source)
    width, height, px = grey_pixels(png)
    ink = lambda x, y: px[y * width + x] < DARK

    # The text's left edge: the leftmost ink of the lower half, where the lines start and
    # the icon (beside the first lines) is not.
    lower = [x for y in range(height // 2, height) for x in range(width) if ink(x, y)]
    if not lower:
        sys.exit("note_lines: no text in the picture")
    left = min(lower)
    # Rows with ink right of that edge, in runs: the lines of text, then the button.
    runs = bands([y for y in range(height) if any(ink(x, y) for x in range(left, width))])
    if len(runs) < 2:
        sys.exit(f"note_lines: {len(runs)} rows of text found, no button")
    *lines, button = runs
    right = max(x for first, last in lines for y in range(first, last + 1) for x in range(left, width) if ink(x, y))
    button_xs = [x for y in range(button[0], button[1] + 1) for x in range(width) if ink(x, y)]
    print(f"dialog {width}x{height}: {len(lines)} lines of text (the note has {len(expected)}), "
          f"text from x={left} to x={right}, button at y={button[0]}..{button[1]}")
    failed = False
    if len(lines) != len(expected):
        print(f"note_lines: {len(lines)} lines of text for the note's {len(expected)}: lines were broken again"
              if len(lines) > len(expected) else
              f"note_lines: {len(lines)} lines of text for the note's {len(expected)}")
        failed = True
    # The longest line ends inside the dialog, with a margin as wide as a quarter of the
    # left one at least: not cut off at the edge.
    if width - 1 - right < max(2, left // 4):
        print(f"note_lines: the text reaches the dialog's right edge (x={right} of {width})")
        failed = True
    print(f"button {(min(button_xs) + max(button_xs)) // 2} {(button[0] + button[1]) // 2}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
