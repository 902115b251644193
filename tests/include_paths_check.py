#!/usr/bin/env python3
"""Fails when a source file includes a header by a relative path, or reaches another
folder's private header.

Every header is included by its folder's name ("xlsx/reader.h"), never by a path that
climbs out of a folder ("../jobs/job_window.h", "xlsx/../zip/reader.h"): a relative
include works around the boundaries of the libraries and compiles from one place only.

A folder of src/ that has include/<folder>/ publishes only the headers there; its other
headers are its own. Only the folder's own sources and its unit tests (tests/<folder>/)
may include them. The build refuses such an include too; this check names the line.

  include_paths_check.py REPOSITORY
"""
import pathlib
import re
import sys

FOLDERS = ["src", "tests", "tools", "bench", "fuzz"]
SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".c", ".in", ".inc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]*)[">]')


def strip_comments(text: str) -> str:
    """The code without /* */ comments, line numbers kept (an include line cannot hold a
    // comment before its path)."""
    return re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)


def private_header(root: pathlib.Path, included: str) -> str | None:
    """The folder whose private header `included` names, if it names one."""
    parts = included.split("/")
    if len(parts) < 2:
        return None
    folder = parts[0]
    source = root / "src" / folder
    if not (source / "include" / folder).is_dir():
        return None
    inside = "/".join(parts[1:])
    if (source / "include" / folder / inside).is_file():
        return None
    if (source / inside).is_file():
        return folder
    return None


def owner(relative: pathlib.PurePosixPath) -> str | None:
    """The folder of src/ whose internals the file may include: its own, or the one its
    unit tests are for."""
    parts = relative.parts
    if len(parts) >= 3 and parts[0] in ("src", "tests"):
        return parts[1]
    return None


def findings(root: pathlib.Path):
    for top in FOLDERS:
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in SUFFIXES or not path.is_file():
                continue
            relative = pathlib.PurePosixPath(path.relative_to(root).as_posix())
            code = strip_comments(path.read_text(encoding="utf-8", errors="replace"))
            for number, line in enumerate(code.split("\n"), start=1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                included = match.group(2).strip().replace("\\", "/")
                if ".." in included.split("/"):
                    yield f"{relative}:{number}: a relative include: {line.strip()}"
                    continue
                if match.group(1) != '"':
                    continue
                folder = private_header(root, included)
                if folder is not None and owner(relative) != folder:
                    yield f"{relative}:{number}: a private header of src/{folder}/: {line.strip()}"


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    if not (root / "src").is_dir():
        print(f"include_paths_check: no src/ under {root}", file=sys.stderr)
        return 2
    found = list(findings(root))
    for line in found:
        print(line)
    if found:
        print("include_paths_check: include headers by their folder's name, and only the public "
              "ones (src/<folder>/include/<folder>/) from outside a folder", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
