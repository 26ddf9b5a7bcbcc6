"""labgrid hands a board's console to cycle-monitor, so that a lab gets
per-cycle boot times and JUnit from a labgrid run.

The board is emulated on loopback (board-loopback.yaml): labgrid switches it
on through its power commands, the console's address comes from its
NetworkSerialPort, cycle-monitor counts two cycles and stops the third with
ESC, and its JSON summary and JUnit file are checked. labgrid switches the
board off afterwards, and no QEMU may be left behind. CTest passes the
programs: CYCLE_MONITOR, QEMU_BOOT, LG_IMAGE."""

import json
import os
import pathlib
import socket
import subprocess
import time
import xml.etree.ElementTree as ElementTree

import pytest

from labgrid import Environment

HERE = pathlib.Path(__file__).resolve().parent
# Two cycles, the stop, and a slow first boot without KVM fit well inside.
MONITOR_TIMEOUT = 600


def required_path(name):
    value = os.environ.get(name)
    if not value or not os.path.exists(value):
        pytest.fail(f"{name} must name an existing file (CTest sets it), not {value!r}")
    return value


def free_loopback_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def processes_mentioning(text):
    """Processes whose command line contains `text` (the board's state dir)."""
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


def monitor_arguments(console):
    """cycle-monitor's console option for a labgrid NetworkSerialPort."""
    address = f"{console.host}:{console.port}"
    if console.protocol == "raw":
        return ["--tcp", address]
    # RFC 2217 ports: telnet, with the speed set as labgrid sets it.
    return ["--telnet", address, "--baud", str(console.speed)]


def test_cycle_monitor_counts_the_boards_cycles_and_stops_it(tmp_path):
    cycle_monitor = required_path("CYCLE_MONITOR")
    os.environ["LG_QEMU_BOOT"] = required_path("QEMU_BOOT")
    required_path("LG_IMAGE")
    state = tmp_path / "board"
    port = free_loopback_port()
    os.environ["LG_BOARD_STATE"] = str(state)
    os.environ["LG_BOARD_PORT"] = str(port)

    env = Environment(str(HERE / "board-loopback.yaml"))
    target = env.get_target("main")
    console = target.get_resource("NetworkSerialPort")
    console.port = port
    power = target.get_driver("ExternalPowerDriver")

    report, junit, logs = tmp_path / "r.json", tmp_path / "r.xml", tmp_path / "logs"
    transcript = []
    try:
        power.on()
        command = [cycle_monitor, *monitor_arguments(console), "--cycles", "2",
                   "--json", str(report), "--junit", str(junit), "--log-dir", str(logs)]
        started = time.monotonic()
        run = subprocess.run(command, capture_output=True, text=True, timeout=MONITOR_TIMEOUT)
        transcript.append(f"$ {' '.join(command)}  ({time.monotonic() - started:.1f} s, status {run.returncode})")
        transcript += [run.stdout, run.stderr]
    finally:
        power.off()
        console_log = logs / "console.log"
        if console_log.exists():
            transcript.append("console log, last lines:")
            transcript.append(console_log.read_bytes().decode(errors="replace")[-3000:])
        # Shown by pytest when the test fails.
        print("\n".join(transcript))

    assert run.returncode == 0
    summary = json.loads(report.read_text())["summary"]
    assert summary["resets"] >= 2
    assert summary["hangs"] == 0
    assert summary["anomalies"] == 0
    assert summary["stop"] == {"requested": True, "confirmed": True}
    assert summary["passed"] is True
    # Cycle 1 began before the monitor joined; cycle 2's boot was timed.
    cycles = json.loads(report.read_text())["cycles"]
    assert [c["outcome"] for c in cycles[:2]] == ["reset", "reset"]
    assert 0 < cycles[1]["boot_time_s"] < 120

    # One test case per cycle and one for the stop, none failed.
    suites = ElementTree.parse(junit).getroot().findall("testsuite")
    assert len(suites) == 1
    cases = suites[0].findall("testcase")
    assert int(suites[0].get("tests")) == len(cases) == len(cycles) + 1
    assert suites[0].get("failures") == "0"
    assert not any(case.find("failure") is not None for case in cases)

    # Off means off: neither qemu-boot nor QEMU is left.
    deadline = time.monotonic() + 10
    while processes_mentioning(str(state)) and time.monotonic() < deadline:
        time.sleep(0.2)
    assert processes_mentioning(str(state)) == []
