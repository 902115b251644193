#!/usr/bin/env python3
"""Fails when two source files of src/ define a class (or struct, union, enum) of the same
name in the same namespace.

Two definitions of one name are one class to the linker: its member functions, inline
ones above all, are merged by name, and the program runs one class's code on the other's
objects. The compiler does not see it, since each file is compiled alone; once the reader
and the writer each had a detail::CellStyles, and a build whose optimiser inlined
differently freed the reader's object with the writer's destructor.

Definitions in an unnamed namespace, or in a function, are the file's own and are left
out; so are declarations without a body, and the POSIX and Windows files of one thing
(platform/posix/ and platform/win/), which are never built together. Nested classes count under their enclosing
class, as the linker names them.

  one_class_per_name_check.py REPOSITORY
"""
import pathlib
import re
import sys

SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}
KEYWORD = re.compile(r"\b(class|struct|union|enum\s+class|enum\s+struct|enum|namespace)\b")
NAME = re.compile(r"\s*(?:\[\[[^\]]*\]\]\s*)?(?:alignas\([^)]*\)\s*)?([A-Za-z_][\w:]*)?")


def code_of(text: str) -> str:
    """The text with comments, string and character literals blanked (lines kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = ")" + m.group(1) + '"'
            j = text.find(end, i + m.end())
            j = n if j < 0 else j + len(end)
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(" " * (min(j + 1, n) - i))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def definitions(code: str):
    """(qualified name, line) of each class defined at namespace or class scope."""
    # The scopes open at each brace: a namespace or class name, "" for an unnamed
    # namespace, None for any other block (a function body, an initializer).
    scopes: list = []
    pending = None  # the scope the next "{" opens, once a keyword was seen
    i, n = 0, len(code)
    found = []
    while i < n:
        m = KEYWORD.match(code, i) if (i == 0 or not (code[i - 1].isalnum() or code[i - 1] == "_")) else None
        if m:
            kind = m.group(1)
            name_match = NAME.match(code, m.end())
            name = name_match.group(1) or ""
            after = name_match.end()
            # What follows the name decides: a body, a declaration, or a use (a return type,
            # a parameter, "enum class E : int" before its body).
            rest = code[after:after + 400]
            brace, semi = rest.find("{"), rest.find(";")
            paren = rest.find("(")
            is_body = brace >= 0 and (semi < 0 or brace < semi) and (paren < 0 or paren > brace or kind == "namespace")
            if kind == "namespace":
                pending = ("namespace", name) if is_body else None
            elif is_body and all(s is not None for s in scopes) and "" not in scopes:
                pending = ("class", name)
                line = code.count("\n", 0, i) + 1
                if name:
                    qualified = "::".join([s for s in scopes if s] + [name])
                    found.append((qualified, line))
            elif is_body:
                pending = ("class", name)
            i = after
            continue
        c = code[i]
        if c == "{":
            if pending is None:
                scopes.append(None)
            elif pending[0] == "namespace":
                scopes.append(pending[1])
            else:
                scopes.append(pending[1] or None)
            pending = None
        elif c == "}":
            if scopes:
                scopes.pop()
        elif c == ";":
            pending = None
        i += 1
    return found


def main() -> int:
    root = pathlib.Path(sys.argv[1])
    seen: dict = {}
    for path in sorted((root / "src").rglob("*")):
        if path.suffix not in SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(root).as_posix()
        for qualified, line in definitions(code_of(path.read_text(encoding="utf-8"))):
            seen.setdefault(qualified, []).append(f"{relative}:{line}")
    failures = 0
    for qualified, places in sorted(seen.items()):
        # The POSIX and the Windows file of one thing are never built together.
        files = {re.sub(r"/(posix|win)/", "/<system>/", p.rsplit(":", 1)[0]) for p in places}
        if len(files) > 1:
            failures += 1
            print(f"{qualified} is defined in more than one file: {', '.join(places)}", file=sys.stderr)
    if failures:
        print(f"one_class_per_name_check: {failures} name(s) defined twice", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
