#!/usr/bin/env python3
"""The labgrid runner refuses the options that choose or set up cycle-monitor's
console (CONSOLE_OPTIONS in monitor_run.py): its list must name every option
of the console group that `cycle-monitor --help` shows, and only options
cycle-monitor has. Prints what differs; exits 1 when anything does.

Usage: check_console_options.py CYCLE_MONITOR MONITOR_RUN_PY
"""
import ast
import re
import subprocess
import sys


def runner_list(path):
    with open(path, encoding="utf-8") as source:
        tree = ast.parse(source.read())
    for node in ast.walk(tree):
        if isinstance(node, ast.Assign) and any(getattr(t, "id", None) == "CONSOLE_OPTIONS" for t in node.targets):
            return set(ast.literal_eval(node.value))
    raise SystemExit(f"check_console_options: no CONSOLE_OPTIONS in {path}")


def help_options(program):
    text = subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout
    every = set(re.findall(r"^\s+(?:-\w,)?(--[\w-]+)", text, re.M))
    group = text.split("[Option Group: console]", 1)
    if len(group) != 2:
        raise SystemExit("check_console_options: `cycle-monitor --help` shows no console group")
    consoles = set(re.findall(r"^\s+(--[\w-]+)", group[1].split("\n\n", 1)[0], re.M))
    return every, consoles


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    every, consoles = help_options(sys.argv[1])
    listed = runner_list(sys.argv[2])
    faults = [f"{option}: a console of cycle-monitor's that the runner does not refuse"
              for option in sorted(consoles - listed)]
    faults += [f"{option}: in the runner's list, but not an option of cycle-monitor"
               for option in sorted(listed - every)]
    for fault in faults:
        print(fault)
    print(f"{len(consoles)} console options in cycle-monitor --help, {len(listed)} in the runner's list, "
          f"{len(faults)} differences")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
