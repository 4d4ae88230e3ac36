#!/usr/bin/env python3
"""Prints how long each phase of the test command took and the slowest ctest entries.

Usage: timings.py PHASES_FILE [JUNIT_XML ...]
PHASES_FILE has one line per phase: "<name>\t<milliseconds>\t<exit status>".
Each JUnit file is ctest's --output-junit of one preset; its folder names the preset.
"""
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path


def seconds(milliseconds: int) -> str:
    return f"{milliseconds / 1000:8.1f} s"


def main() -> int:
    phases_file, *junit_files = sys.argv[1:]
    rows = []
    for line in Path(phases_file).read_text().splitlines():
        name, milliseconds, status = line.split("\t")
        rows.append((name, int(milliseconds), int(status)))
    total = sum(milliseconds for _, milliseconds, _ in rows)
    width = max([len(name) for name, _, _ in rows] + [5])
    print("\n== Time of each phase ==")
    for name, milliseconds, status in rows:
        mark = "" if status == 0 else f"   (failed, exit {status})"
        print(f"  {name:<{width}} {seconds(milliseconds)}{mark}")
    print(f"  {'total':<{width}} {seconds(total)}")

    entries = []
    for junit in junit_files:
        path = Path(junit)
        if not path.is_file():
            continue
        preset = path.parent.name
        try:
            root = ElementTree.parse(path).getroot()
        except ElementTree.ParseError:
            continue
        for case in root.iter("testcase"):
            entries.append((float(case.get("time", "0")), f"{preset}: {case.get('name')}"))
    if entries:
        entries.sort(reverse=True)
        print("\n== The ten slowest ctest entries ==")
        for time, name in entries[:10]:
            print(f"  {time:8.1f} s  {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
