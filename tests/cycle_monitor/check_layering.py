#!/usr/bin/env python3
"""Holds cycle-monitor's rooms to their order: the run (the files at the top
of tools/cycle-monitor) may include any room; consoles/ may include
evidence/, tracking/ and statistics/; evidence/ may include tracking/ and
statistics/; tracking/ may include statistics/; statistics/ only itself. No two files include
each other. Prints every include that runs back up, file by file, and exits
1 when there is one.

Usage: check_layering.py TOOLS_CYCLE_MONITOR_DIR
"""
import os
import re
import sys

# A room may include the rooms of a lower rank, and its own.
RANK = {"": 4, "consoles": 3, "evidence": 2, "tracking": 1, "statistics": 0}
INCLUDE = re.compile(r'^\s*#\s*include\s+"tools/cycle-monitor/([^"]+)"', re.M)


def room(path):
    head = path.split("/", 1)[0] if "/" in path else ""
    if head not in RANK:
        raise SystemExit(f"check_layering: {path} is in no known room ({head}/)")
    return head


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    top = sys.argv[1]
    includes = {}
    for folder, _, names in os.walk(top):
        for name in names:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.relpath(os.path.join(folder, name), top)
            with open(os.path.join(top, path), encoding="utf-8") as source:
                includes[path] = INCLUDE.findall(source.read())
    faults = []
    for path, targets in sorted(includes.items()):
        here = room(path)
        for target in targets:
            there = room(target)
            if there != here and RANK[there] >= RANK[here]:
                faults.append(f"{path} includes {target}: {there or 'the run'} is not below {here or 'the run'}")
    units = {}
    for path, targets in includes.items():
        unit = os.path.splitext(path)[0]
        units.setdefault(unit, set()).update(os.path.splitext(t)[0] for t in targets)
    for unit, targets in sorted(units.items()):
        for target in sorted(targets):
            if target != unit and unit in units.get(target, ()) and unit < target:
                faults.append(f"{unit} and {target} include each other")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} includes against the layering in {len(includes)} files")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
