#!/usr/bin/env python3
"""Holds cycle-monitor's rooms to their order and the project's folders to
their size.

The rooms: the run (the files at the top of tools/cycle-monitor) may include
any room; consoles/ (where the console comes from) may include evidence/,
tracking/ and statistics/; pages/ (drawing) may include runs/ and what runs/
may; runs/ (a run read back and its verdict) may include evidence/ and what
evidence/ may; evidence/ (what a run writes) may include tracking/ and
statistics/; tracking/ may include statistics/; statistics/ only itself. No
two files include each other. The libraries in tools/cycle-monitor/CMakeLists.txt
link the same way, so the build refuses what this refuses.

The size: no folder holds more than 15 % of the project's lines of code (the
files directly in it, tests and their data left out), so that no room grows
back into a quarter of the house.

Prints every include that runs back up, file by file, and the largest
folders; exits 1 on any fault.

Usage: check_layering.py TOOLS_CYCLE_MONITOR_DIR [PROJECT_DIR]
"""
import os
import re
import sys

# What each room may include besides itself.
SEES = {
    "statistics": set(),
    "tracking": {"statistics"},
    "evidence": {"tracking", "statistics"},
    "runs": {"evidence", "tracking", "statistics"},
    "pages": {"runs", "evidence", "tracking", "statistics"},
    "consoles": {"evidence", "tracking", "statistics"},
}
SEES[""] = set(SEES)  # the run
INCLUDE = re.compile(r'^\s*#\s*include\s+"tools/cycle-monitor/([^"]+)"', re.M)

MAX_FOLDER_SHARE = 0.15
CODE = (".cpp", ".h", ".cpp.in", ".py", ".sh", ".js", ".css", ".cmake")
# Not the product's code: tests, their data, and what builds make.
NOT_CODE = {"tests", ".git", "build"}


def room(path):
    head = path.split("/", 1)[0] if "/" in path else ""
    if head not in SEES:
        raise SystemExit(f"check_layering: {path} is in no known room ({head}/)")
    return head


def layering_faults(top):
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
            if there != here and there not in SEES[here]:
                faults.append(f"{path} includes {target}: {there or 'the run'} is not below {here or 'the run'}")
    units = {}
    for path, targets in includes.items():
        unit = os.path.splitext(path)[0]
        units.setdefault(unit, set()).update(os.path.splitext(t)[0] for t in targets)
    for unit, targets in sorted(units.items()):
        for target in sorted(targets):
            if target != unit and unit in units.get(target, ()) and unit < target:
                faults.append(f"{unit} and {target} include each other")
    return faults, len(includes)


def folder_lines(project):
    """Lines of code directly in each folder of the project."""
    lines = {}
    for folder, subfolders, names in os.walk(project):
        subfolders[:] = [d for d in subfolders if d not in NOT_CODE and not d.startswith("build")]
        count = 0
        for name in names:
            if name.endswith(CODE) or name in ("CMakeLists.txt", "Makefile"):
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as source:
                    count += sum(1 for _ in source)
        if count:
            lines[os.path.relpath(folder, project)] = count
    return lines


def size_faults(project):
    lines = folder_lines(project)
    total = sum(lines.values())
    faults = []
    print(f"{total} lines of code in {len(lines)} folders; the largest:")
    for folder, count in sorted(lines.items(), key=lambda item: -item[1])[:5]:
        share = count / total
        print(f"  {share:6.1%}  {count:6}  {folder}/")
        if share > MAX_FOLDER_SHARE:
            faults.append(f"{folder}/ holds {share:.1%} of the lines, more than {MAX_FOLDER_SHARE:.0%}")
    return faults


def main():
    if len(sys.argv) not in (2, 3):
        raise SystemExit(__doc__)
    faults, files = layering_faults(sys.argv[1])
    for fault in faults:
        print(fault)
    print(f"{len(faults)} includes against the layering in {files} files")
    if len(sys.argv) == 3:
        sizes = size_faults(sys.argv[2])
        for fault in sizes:
            print(fault)
        faults += sizes
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
