"""What a run leaves behind: the processes that still name one of its paths."""

import pathlib
import time


def processes_mentioning(text):
    """Live processes whose command line contains `text` (a run's scratch or
    state directory), as "PID: COMMAND LINE"."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            cmdline = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
            state = (entry / "stat").read_text().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if text in cmdline and state != "Z":
            found.append(f"{entry.name}: {cmdline.strip()}")
    return found


def left_behind(text, grace=10.0):
    """The processes still naming `text` after `grace` seconds to end."""
    deadline = time.monotonic() + grace
    while processes_mentioning(text) and time.monotonic() < deadline:
        time.sleep(0.2)
    return processes_mentioning(text)
