#!/usr/bin/env python3
"""The example board.conf lists only console kinds the unit can run: the
unit passes --cycles, --hang-timeout and --stop-timeout to every one, and a
kind that refuses them (replay: it sends nothing) would always exit 2."""
import re
import subprocess
import sys
from pathlib import Path

CYCLE_MONITOR, SOURCE = sys.argv[1], Path(sys.argv[2])
conf = (SOURCE / "packaging/systemd/board.conf").read_text()
listed = re.search(r"^# Where the console comes from: ([^.]*)\.", conf, re.M).group(1)
kinds = re.findall(r"[a-z]+", listed.replace("or ", ""))
assert len(kinds) >= 5, kinds
unit = (SOURCE / "packaging/systemd/cycle-monitor@.service").read_text()
assert "--cycles=${CYCLES}" in unit
for kind in kinds:
    # A console that is not there: the run fails to open it (exit 2), but
    # never refuses the unit's options for the kind.
    run = subprocess.run([CYCLE_MONITOR, f"--{kind}=/nonexistent/console", "--cycles=3", "--hang-timeout=120",
                          "--stop-timeout=10"], capture_output=True, text=True, timeout=60)
    assert "do not apply" not in run.stderr and "unknown argument" not in run.stderr, (kind, run.stderr)
print("board.conf kinds:", " ".join(kinds))
