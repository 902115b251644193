#!/usr/bin/env python3
"""Fails when a source outside src/platform calls a file function of std::filesystem, a file
stream or fopen directly instead of the platform layer's wrappers (platform/files.h).

On Windows those calls take a path longer than 260 characters only with the \\\\?\\ prefix,
which the wrappers add (and the C runtime's stat and opendir under std::filesystem fail on
long paths even then): one direct call is a file that cannot be read, written or listed
in a deep folder. Sources built only where there is no Windows (LibreOffice's) are not
looked at.

    file_calls_check.py SOURCE_FOLDER...
"""
import pathlib
import re
import sys

OPERATIONS = (
    "status|symlink_status|exists|is_directory|is_regular_file|is_empty|file_size|equivalent|"
    "create_directory|create_directories|rename|remove|remove_all|copy|copy_file|resize_file|"
    "last_write_time|permissions|directory_iterator|recursive_directory_iterator|canonical|"
    "weakly_canonical|hard_link_count|space"
)
DIRECT = [
    re.compile(r"(?<![\w:])(?:fs|std::filesystem)::(?:" + OPERATIONS + r")\b\s*[({]"),
    re.compile(r"(?<![\w:])(?:fs|std::filesystem)::(?:recursive_)?directory_iterator\b"),
    re.compile(r"\bstd::[io]?fstream\s+\w+\s*[({]"),
    re.compile(r"\bstd::[io]?fstream\s*\("),
    re.compile(r"(?<![\w:.])(?:std::)?_?w?fopen\s*\("),
]
# The tests of a file_status already read (fs::is_regular_file(st)) touch no file.
ON_STATUS = re.compile(r"(?:fs|std::filesystem)::(?:exists|is_directory|is_regular_file|is_symlink)\(\s*\w*(?:st|status)\s*\)")
# Built only for systems other than Windows.
NOT_ON_WINDOWS = ("office/libreoffice/",)


def main(folders):
    found = []
    for folder in map(pathlib.Path, folders):
        for source in sorted(folder.rglob("*")):
            if source.suffix not in (".cpp", ".h") or not source.is_file():
                continue
            relative = source.relative_to(folder).as_posix()
            if relative.startswith(("platform/",) + NOT_ON_WINDOWS):
                continue
            for number, line in enumerate(source.read_text(encoding="utf-8").splitlines(), 1):
                code = ON_STATUS.sub("", line.split("//", 1)[0])
                if any(pattern.search(code) for pattern in DIRECT):
                    found.append(f"{source}:{number}: {line.strip()}")
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} direct file call(s): use the functions of platform/files.h, which give "
              "a long path the form Windows takes")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
