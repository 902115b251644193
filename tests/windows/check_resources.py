#!/usr/bin/python3
"""Reads the resources of the built Windows files back with wrestool (icoutils) and checks
them against what the program must carry:

  check_resources.py --version 3.2 --icon images/ovk.ico \
      --program Tabulor.exe --executable tabulor-merge.exe --library Tabulor.dll ...

  --program FILE     an executable with a window: manifest, version, and as its first icon
                     group the images of --icon
  --executable FILE  an executable: manifest and version
  --library FILE     a DLL: version
The manifest must make the process per-monitor DPI aware (and system aware before
Windows 10), long-path aware, bind the common controls 6, name Windows 7, 8, 8.1 and
10/11 as supported and run as the invoker; the version resource must hold the given
version in its numbers and its texts, and the file's own name. Prints one line per file
and exits 1 when anything is missing or wrong, naming each fault.
"""
import argparse
import os
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPAT_V1 = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"

SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}

RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24


def wrestool(*args):
    done = subprocess.run(["wrestool", *args], capture_output=True)
    return done.stdout


def listing(path, resource_type):
    """The resources of one type as wrestool lists them, in the file's directory order
    (named entries first, then numbered ones, each sorted): a list of names as text."""
    names = []
    for line in wrestool("-l", f"--type={resource_type}", path).decode("utf-8", "replace").splitlines():
        for word in line.split():
            if word.startswith("--name="):
                names.append(word[len("--name="):].strip("'"))
    return names


def check_manifest(path, faults):
    names = listing(path, RT_MANIFEST)
    if not names:
        faults.append("no application manifest")
        return
    # Windows reads a process's manifest from resource 1 only.
    if names != ["1"]:
        faults.append(f"manifest resources {names}, only 1 expected")
    raw = wrestool("-x", "--raw", f"--type={RT_MANIFEST}", "--name=1", path)
    try:
        root = ET.fromstring(raw)
    except ET.ParseError as e:
        faults.append(f"the manifest is not well-formed XML: {e}")
        return
    if root.tag != f"{{{ASM_V1}}}assembly":
        faults.append(f"the manifest's root is {root.tag}, not an asm.v1 assembly")

    def setting(namespace, name):
        found = root.findall(f"{{{ASM_V3}}}application/{{{ASM_V3}}}windowsSettings/{{{namespace}}}{name}")
        return [(e.text or "").strip() for e in found]

    awareness = setting(SETTINGS_2016, "dpiAwareness")
    if len(awareness) != 1 or [a.strip() for a in awareness[0].split(",")] != ["PerMonitorV2", "PerMonitor"]:
        faults.append(f"dpiAwareness is {awareness}, 'PerMonitorV2, PerMonitor' expected")
    aware = setting(SETTINGS_2005, "dpiAware")
    if len(aware) != 1 or aware[0].lower() != "true/pm":
        faults.append(f"dpiAware is {aware}, 'true/pm' expected")
    long_paths = setting(SETTINGS_2016, "longPathAware")
    if len(long_paths) != 1 or long_paths[0].lower() != "true":
        faults.append(f"longPathAware is {long_paths}, 'true' expected")

    controls = [
        e for e in root.findall(f"{{{ASM_V1}}}dependency/{{{ASM_V1}}}dependentAssembly/{{{ASM_V1}}}assemblyIdentity")
        if e.get("name") == "Microsoft.Windows.Common-Controls"
    ]
    if not controls:
        faults.append("no dependency on Microsoft.Windows.Common-Controls")
    else:
        c = controls[0]
        if c.get("version") != "6.0.0.0" or (c.get("publicKeyToken") or "").lower() != "6595b64144ccf1df":
            faults.append(f"common controls {c.get('version')} token {c.get('publicKeyToken')}, 6.0.0.0 6595b64144ccf1df expected")

    ids = {(e.get("Id") or "").lower()
           for e in root.findall(f"{{{COMPAT_V1}}}compatibility/{{{COMPAT_V1}}}application/{{{COMPAT_V1}}}supportedOS")}
    for guid, system in SUPPORTED_OS.items():
        if guid not in ids:
            faults.append(f"{system} is not among the supported systems")

    levels = [e.get("level") for e in root.iter(f"{{{ASM_V3}}}requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        faults.append(f"execution level {levels}, asInvoker expected")


def version_blocks(data, offset, end):
    """The blocks of a version resource from offset to end: (key, value, children) each;
    text values as text, binary ones as bytes."""
    blocks = []
    while offset + 6 <= end:
        length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
        if length == 0:
            break
        block_end = min(offset + length, end)
        key_start = offset + 6
        key_end = key_start
        while key_end + 1 < block_end and data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[key_start:key_end].decode("utf-16-le")
        cursor = (key_end + 2 + 3) & ~3
        if value_type == 1:  # text, its length in characters with the terminating zero
            raw = data[cursor:cursor + 2 * value_length]
            value = raw.decode("utf-16-le").split("\0")[0]
            cursor += 2 * value_length
        else:
            value = data[cursor:cursor + value_length]
            cursor += value_length
        cursor = (cursor + 3) & ~3
        blocks.append((key, value, version_blocks(data, cursor, block_end)))
        offset = (block_end + 3) & ~3
    return blocks


def check_version(path, version, file_type, faults):
    if not listing(path, RT_VERSION):
        faults.append("no version resource")
        return None
    data = wrestool("-x", "--raw", f"--type={RT_VERSION}", path)
    blocks = version_blocks(data, 0, len(data))
    if not blocks or blocks[0][0] != "VS_VERSION_INFO" or len(blocks[0][1]) < 52:
        faults.append("the version resource has no VS_VERSION_INFO with its fixed part")
        return None
    _, fixed, children = blocks[0]
    (signature, _, file_ms, file_ls, product_ms, product_ls, _, _, _, kind, _, _, _) = struct.unpack_from("<13I", fixed)
    if signature != 0xFEEF04BD:
        faults.append(f"the fixed version part's signature is {signature:#x}")
    numbers = [int(n) for n in version.split(".")]
    quad = tuple((numbers + [0, 0, 0, 0])[:4])
    for what, ms, ls in (("file", file_ms, file_ls), ("product", product_ms, product_ls)):
        got = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        if got != quad:
            faults.append(f"{what} version {'.'.join(map(str, got))}, {'.'.join(map(str, quad))} expected")
    if kind != file_type:
        faults.append(f"file type {kind}, {file_type} expected")
    strings = {}
    for key, _, tables in children:
        if key == "StringFileInfo":
            for _, _, entries in tables:
                for name, value, _ in entries:
                    strings[name] = value
    expected = {
        "FileVersion": version,
        "ProductVersion": version,
        "ProductName": "Tabulor",
        "OriginalFilename": os.path.basename(path),
    }
    for name, value in expected.items():
        if strings.get(name) != value:
            faults.append(f"{name} is {strings.get(name)!r}, {value!r} expected")
    if not strings.get("FileDescription"):
        faults.append("no FileDescription")
    return strings


def icon_images(ico):
    """The images of an .ico file: (width, height, bits per pixel, image bytes) each."""
    if len(ico) < 6:
        return []
    _, kind, count = struct.unpack_from("<HHH", ico, 0)
    if kind != 1:
        return []
    images = []
    for i in range(count):
        width, height, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i)
        images.append((width or 256, height or 256, bits, ico[offset:offset + size]))
    return sorted(images)


def check_icon(path, icon_file, faults):
    groups = listing(path, RT_GROUP_ICON)
    if not groups:
        faults.append("no icon group")
        return None
    # Explorer shows the first icon group of the file.
    first = groups[0]
    name_option = f"--name={first}"
    got = icon_images(wrestool("-x", f"--type={RT_GROUP_ICON}", name_option, path))
    with open(icon_file, "rb") as f:
        want = icon_images(f.read())
    if got != want:
        def sizes(images):
            return [f"{w}x{h}x{b} ({len(d)} bytes)" for w, h, b, d in images]
        faults.append(f"the first icon group ({first}) holds {sizes(got)}, not the images of "
                      f"{os.path.basename(icon_file)} {sizes(want)}")
    return first, len(groups)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", required=True)
    parser.add_argument("--icon", required=True)
    parser.add_argument("--program", action="append", default=[])
    parser.add_argument("--executable", action="append", default=[])
    parser.add_argument("--library", action="append", default=[])
    args = parser.parse_args()
    if not (args.program or args.executable or args.library):
        parser.error("no file to check")

    failed = False
    files = ([(p, "program") for p in args.program] + [(p, "executable") for p in args.executable] +
             [(p, "library") for p in args.library])
    for path, role in files:
        faults = []
        notes = []
        if not os.path.isfile(path):
            faults.append("missing")
        else:
            if role != "library":
                check_manifest(path, faults)
            strings = check_version(path, args.version, 2 if role == "library" else 1, faults)
            if strings:
                notes.append(f"version {strings.get('FileVersion')} \"{strings.get('FileDescription')}\"")
            if role == "program":
                icon = check_icon(path, args.icon, faults)
                if icon:
                    notes.append(f"first of {icon[1]} icon group(s): {icon[0]}")
        name = os.path.basename(path)
        if faults:
            failed = True
            for fault in faults:
                print(f"{name}: {fault}")
        else:
            print(f"{name}: {'manifest, ' if role != 'library' else ''}{', '.join(notes)}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
