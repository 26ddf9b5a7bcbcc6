#!/usr/bin/python3
"""Stands in for cycle-monitor in test_runner.py, so that what the runner
gives the monitor and does around it can be checked without a machine.

It writes what it saw to FAKE_MONITOR_RECORD (JSON): its arguments, and, as
asked by FAKE_MONITOR_* variables:
  CONNECT=1     a second after starting, note the power log (LG_POWER_LOG)
                and connect to the --tcp address; read the console until
                "boot", type ESC ESC
  HANG=1        run the --on-hang command as cycle-monitor does, note its
                exit status and output
  LINGER=S      then wait S seconds (a signal ends the wait: noted)
  STATUS=N      exit status (default 0)
"""

import json
import os
import pathlib
import shlex
import signal
import socket
import subprocess
import sys
import time

record = {"arguments": sys.argv[1:]}
path = pathlib.Path(os.environ["FAKE_MONITOR_RECORD"])


def save():
    path.write_text(json.dumps(record))


def option(name):
    arguments = sys.argv[1:]
    return arguments[arguments.index(name) + 1] if name in arguments else None


def on_signal(signum, _):
    record["signal"] = signal.Signals(signum).name
    save()
    sys.exit(int(os.environ.get("FAKE_MONITOR_STATUS", "0")))


signal.signal(signal.SIGTERM, on_signal)
signal.signal(signal.SIGINT, on_signal)
save()

if os.environ.get("FAKE_MONITOR_CONNECT") == "1":
    host, _, port = option("--tcp").rpartition(":")
    # Long enough for a run that does not wait for the monitor to go on.
    time.sleep(1)
    log = pathlib.Path(os.environ["LG_POWER_LOG"])
    record["power_before_connect"] = log.read_text().split() if log.exists() else []
    with socket.create_connection((host, int(port)), timeout=30) as console:
        seen = b""
        while b"boot" not in seen:
            chunk = console.recv(4096)
            if not chunk:
                break
            seen += chunk
        record["console"] = seen.decode(errors="replace")
        console.sendall(b"\x1b\x1b")
        if os.environ.get("FAKE_MONITOR_HANG") == "1":
            recovery = subprocess.run(shlex.split(option("--on-hang")), capture_output=True, text=True,
                                      timeout=60, check=False)
            record["recovery"] = {"status": recovery.returncode, "output": recovery.stdout + recovery.stderr}
        save()
        time.sleep(float(os.environ.get("FAKE_MONITOR_LINGER", "0")))
else:
    time.sleep(float(os.environ.get("FAKE_MONITOR_LINGER", "0")))
save()
sys.exit(int(os.environ.get("FAKE_MONITOR_STATUS", "0")))
