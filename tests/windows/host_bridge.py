#!/usr/bin/python3
"""Runs the shell commands that test programs under Wine leave in a spool folder (see
host_command.h: the command in NAME.request, then an empty marker NAME.cmd once it is
whole): each quoted Windows path ('C:\\users\\...', 'Z:\\home\\...') becomes the
host path its Wine drive maps to, the command runs with bash, and its standard output
(.out), standard error (.err) and exit status (.done, written last) go beside the request,
and the marker is renamed from .cmd to .run when the request is taken.

    host_bridge.py SPOOL_DIR WINEPREFIX
Runs until killed.
"""
import os
import re
import subprocess
import sys
import threading
import time

spool, prefix = sys.argv[1], sys.argv[2]
PATH = re.compile(r"'([A-Za-z]):\\([^']*)'")


def host_path(match):
    drive = os.path.realpath(os.path.join(prefix, "dosdevices", match.group(1).lower() + ":"))
    rest = match.group(2).replace("\\", "/")
    return "'" + os.path.join(drive, rest) + "'"


def serve(request):
    base = request[: -len(".cmd")]
    with open(base + ".request", "rb") as f:
        command = f.read().decode("utf-8", "surrogateescape")
    command = PATH.sub(host_path, command)
    done = subprocess.run(["bash", "-c", command], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL)
    with open(base + ".out", "wb") as f:
        f.write(done.stdout)
    with open(base + ".err", "wb") as f:
        f.write(done.stderr)
    with open(base + ".done.tmp", "w") as f:
        f.write(str(done.returncode))
    os.rename(base + ".done.tmp", base + ".done")


# A request is taken by renaming it to .run, so a later request of the same name (Windows
# reuses process ids, and the id is part of the name) is served again.
while True:
    for name in os.listdir(spool):
        if name.endswith(".cmd"):
            request = os.path.join(spool, name)
            try:
                os.rename(request, request[: -len(".cmd")] + ".run")
            except OSError:
                continue
            threading.Thread(target=serve, args=(request,), daemon=True).start()
    time.sleep(0.005)
