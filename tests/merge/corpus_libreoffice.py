"""What the corpus checks share: LibreOffice conversions, files converted by `soffice
--convert-to` in small batches, spread over a few instances that each have their own profile
folder (a second soffice on a shared profile hands its work to the first and exits), each
batch under a time limit after which its instance is killed and the batch run once more;
column letters; and the report at the end.
"""
import concurrent.futures
import os
import signal
import subprocess

BATCH = 10            # files per soffice call: long batches have stalled
BATCH_SECONDS = 180   # per batch, then the instance is killed and the batch run once more


def convert(files, target, outdir, profile, batch=BATCH, seconds=BATCH_SECONDS):
    """Converts the files to target (a --convert-to filter) in batches on one profile.
    Returns the batches that stalled twice, each a list of the files in it."""
    stalled = []
    for at in range(0, len(files), batch):
        names = [str(f) for f in files[at:at + batch]]
        for attempt in range(2):
            cmd = ["soffice", f"-env:UserInstallation=file://{profile}", "--headless",
                   "--convert-to", target, "--outdir", str(outdir)] + names
            proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    start_new_session=True)
            try:
                proc.wait(timeout=seconds)
                break
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
                if attempt == 1:
                    stalled.append(names)
    return stalled


def convert_all(files, target, outdir, profiles, instances, batch=BATCH, seconds=BATCH_SECONDS):
    """Converts the files on `instances` soffice instances at once, each with its own
    profile under the folder profiles. Returns the batches that stalled twice."""
    share = [files[i::instances] for i in range(instances)]
    with concurrent.futures.ThreadPoolExecutor(instances) as pool:
        stalled = pool.map(lambda i: convert(share[i], target, outdir, profiles / str(i), batch, seconds),
                           range(instances))
        return [names for one in stalled for names in one]


def column_letters(col):
    """28 -> "AB"."""
    out = ""
    while col:
        col, r = divmod(col - 1, 26)
        out = chr(ord("A") + r) + out
    return out


def column_number(letters):
    """"AB" -> 28."""
    col = 0
    for ch in letters:
        col = col * 26 + ord(ch) - ord("A") + 1
    return col


def report(failures, summary):
    """Prints every failure and the summary line; the exit status: 1 if any failed."""
    for f in failures:
        print(f)
    print(f"{summary}, {len(failures)} failures")
    return 1 if failures else 0
