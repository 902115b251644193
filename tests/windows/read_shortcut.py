#!/usr/bin/python3
"""Prints the target and the working folder of a Windows shortcut (.lnk), one a line.

usage: read_shortcut.py FILE.lnk

Reads the shell link format: the target from the link information (local base path and
common path suffix), the working folder from the string data; an empty line for one the
shortcut does not hold. Exits 1 when the file is not a shortcut.
"""
import struct
import sys

HAS_ID_LIST, HAS_LINK_INFO, HAS_NAME, HAS_RELATIVE_PATH, HAS_WORKING_DIR = 0x1, 0x2, 0x4, 0x8, 0x10
IS_UNICODE = 0x80
LINK_CLSID = bytes.fromhex("0114020000000000c000000000000046")


def zero_ended(data, at, wide):
    if wide:
        end = at
        while data[end:end + 2] != b"\0\0":
            end += 2
        return data[at:end].decode("utf-16-le")
    end = data.index(b"\0", at)
    return data[at:end].decode("mbcs" if sys.platform == "win32" else "latin-1")


def read(data):
    if len(data) < 76 or struct.unpack_from("<I", data, 0)[0] != 76 or data[4:20] != LINK_CLSID:
        raise ValueError("not a shell link")
    flags = struct.unpack_from("<I", data, 20)[0]
    at = 76
    if flags & HAS_ID_LIST:
        at += 2 + struct.unpack_from("<H", data, at)[0]
    target = ""
    if flags & HAS_LINK_INFO:
        size, header_size, _, _, base, _, suffix = struct.unpack_from("<7I", data, at)
        if header_size >= 0x24:
            base_wide, suffix_wide = struct.unpack_from("<2I", data, at + 28)
            target = zero_ended(data, at + base_wide, True) + zero_ended(data, at + suffix_wide, True)
        else:
            target = zero_ended(data, at + base, False) + zero_ended(data, at + suffix, False)
        at += size
    wide = bool(flags & IS_UNICODE)
    strings = {}
    for flag in (HAS_NAME, HAS_RELATIVE_PATH, HAS_WORKING_DIR):
        if flags & flag:
            count = struct.unpack_from("<H", data, at)[0]
            at += 2
            width = 2 if wide else 1
            raw = data[at:at + count * width]
            strings[flag] = raw.decode("utf-16-le") if wide else raw.decode("latin-1")
            at += count * width
    return target, strings.get(HAS_WORKING_DIR, "")


if __name__ == "__main__":
    try:
        with open(sys.argv[1], "rb") as f:
            target, folder = read(f.read())
    except (OSError, ValueError, struct.error, IndexError) as e:
        print("read_shortcut: %s: %s" % (sys.argv[1], e), file=sys.stderr)
        sys.exit(1)
    print(target)
    print(folder)
