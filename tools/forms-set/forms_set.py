#!/usr/bin/env python3
"""Packs the client's standard forms folder into the shipped form set.

Writes OUT/Standard_Forms.tar.zst (a POSIX ustar archive of every file below the folder, in name
order with fixed owners and times, compressed as one zstd frame that records its size) and
OUT/VERSION (the first line of the folder's Standard_Forms_Version.dat), which the client
unpacks at start into its data folder when they are newer than what is installed.

    forms_set.py --forms client/resources/standard_forms --out build/bin/resources/winlink_forms
"""

import argparse
import io
import os
import subprocess
import sys
import tarfile
import tempfile


def files_below(root):
    out = []
    for folder, dirs, names in os.walk(root):
        dirs.sort()
        for n in sorted(names):
            if n.startswith("."):
                continue
            full = os.path.join(folder, n)
            out.append((os.path.relpath(full, root).replace(os.sep, "/"), full))
    return sorted(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--forms", required=True, help="the standard forms folder")
    ap.add_argument("--out", required=True, help="the shipped forms folder to write")
    ap.add_argument("--zstd", default="zstd", help="the zstd program")
    a = ap.parse_args()
    version_file = os.path.join(a.forms, "Standard_Forms_Version.dat")
    with open(version_file, encoding="ascii") as f:
        version = f.readline().strip()
    if not version:
        sys.exit(f"{version_file} has no version on its first line")
    os.makedirs(a.out, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        tar_path = os.path.join(work, "set.tar")
        with tarfile.open(tar_path, "w", format=tarfile.USTAR_FORMAT) as tar:
            for rel, full in files_below(a.forms):
                with open(full, "rb") as f:
                    data = f.read()
                info = tarfile.TarInfo(rel)
                info.size, info.mode, info.mtime = len(data), 0o644, 0
                info.uid = info.gid = 0
                info.uname = info.gname = ""
                tar.addfile(info, io.BytesIO(data))
        # From a file, zstd records the content size in the frame, which the client requires.
        subprocess.run([a.zstd, "-q", "-f", "-19", "--check", tar_path, "-o",
                        os.path.join(a.out, "Standard_Forms.tar.zst")], check=True)
    with open(os.path.join(a.out, "VERSION"), "w", encoding="ascii") as f:
        f.write(version + "\n")


if __name__ == "__main__":
    main()
