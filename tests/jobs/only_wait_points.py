#!/usr/bin/env python3
"""Fails when a thread of the program or of its tests could wait other than through the
wait point (src/jobs/include/jobs/wait_point.h).

The Windows build's C++ runtime implements atomic waits without a futex, and with them
std::stop_callback's hand-over, std::latch, std::barrier, the semaphores and
condition_variable_any's stop waits: a waiter can miss its wake-up there and hang. So
none of those may appear, and condition variables (with their notify calls, which are
also the other half of an atomic wait) only inside the wait point itself.

  only_wait_points.py REPOSITORY
"""
import pathlib
import re
import sys

FORBIDDEN = [
    (re.compile(r"\bstop_callback\b"), "std::stop_callback"),
    (re.compile(r"\bcondition_variable_any\b"), "condition_variable_any"),
    (re.compile(r"#\s*include\s*<(latch|barrier|semaphore)>"), "the <latch>, <barrier> or <semaphore> header"),
    (re.compile(r"\bstd::(latch|barrier)\b"), "std::latch or std::barrier"),
    (re.compile(r"\b(counting|binary)_semaphore\b"), "a semaphore"),
    (re.compile(r"\batomic(_flag)?_(wait|notify_one|notify_all)\w*\b"), "an atomic wait"),
    # Outside the wait point these can only be another condition variable or an atomic wait.
    (re.compile(r"\bcondition_variable\b"), "a condition variable outside the wait point"),
    (re.compile(r"\bnotify_(one|all)\s*\("), "a notify call outside the wait point"),
]
ALLOWED_FILE = pathlib.PurePosixPath("src/jobs/include/jobs/wait_point.h")
FOLDERS = ["src", "tests", "tools", "bench", "fuzz"]
SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".c", ".in"}


def strip_comments(text: str) -> str:
    """The code without // and /* */ comments, line numbers kept."""
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def findings(root: pathlib.Path):
    for folder in FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in SUFFIXES or not path.is_file():
                continue
            relative = path.relative_to(root).as_posix()
            if pathlib.PurePosixPath(relative) == ALLOWED_FILE:
                continue
            code = strip_comments(path.read_text(encoding="utf-8", errors="replace"))
            for number, line in enumerate(code.split("\n"), start=1):
                for pattern, what in FORBIDDEN:
                    if pattern.search(line):
                        yield f"{relative}:{number}: {what}: {line.strip()}"


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    if not (root / ALLOWED_FILE).is_file():
        print(f"only_wait_points: {ALLOWED_FILE} not found under {root}", file=sys.stderr)
        return 2
    found = list(findings(root))
    for line in found:
        print(line)
    if found:
        print(f"only_wait_points: wait through jobs::WaitPoint instead ({len(found)} place(s))", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
