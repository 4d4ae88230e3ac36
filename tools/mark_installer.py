#!/usr/bin/env python3
"""Marks a copy of the program as packaged in an installer: writes the installer's kind over
"unknown" in the one mark the executable carries (app/src/platform/installer_mark.cpp).

Usage: mark_installer.py PROGRAM OUTPUT nsis|msi
"""
import os
import sys

MARK = b"pindrel-installer-kind:"
UNMARKED = MARK + b"unknown\0"
ROOM = len(b"unknown") + 16  # the kind and the NULs after it


def main():
    program, output, kind = sys.argv[1:]
    if kind not in ("nsis", "msi"):
        sys.exit(f"mark_installer: no installer kind {kind!r}")
    with open(program, "rb") as f:
        data = f.read()
    if data.count(MARK) != 1 or data.count(UNMARKED) != 1:
        sys.exit(f"mark_installer: {program} does not carry exactly one unmarked installer mark")
    at = data.index(UNMARKED) + len(MARK)
    if data[at:at + ROOM] != b"unknown".ljust(ROOM, b"\0"):
        sys.exit(f"mark_installer: the mark in {program} has no room for a kind")
    marked = data[:at] + kind.encode().ljust(ROOM, b"\0") + data[at + ROOM:]
    temporary = output + ".part"
    with open(temporary, "wb") as f:
        f.write(marked)
    os.chmod(temporary, os.stat(program).st_mode & 0o777)
    os.replace(temporary, output)


if __name__ == "__main__":
    main()
