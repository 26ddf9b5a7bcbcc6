"""reboot-stress-labgrid on a board emulated on loopback (board-loopback.yaml):
the console server the lab runs (loopback-console-server.py, as ser2net)
serves the board's line, labgrid's ExternalPowerDriver starts and stops the
board (loopback-board-power.sh), and cycle-monitor watches the console
server's port directly (--tcp).

Two runs: two cycles counted and stopped, with the JSON and JUnit reports;
and a board frozen after its first cycle, which cycle-monitor calls a hang
and recovers through labgrid's power driver, after which counting goes on.
Each time the board is off at the end and nothing of it is left running.
Environment: CYCLE_MONITOR, QEMU_BOOT, LG_IMAGE (the build's programs and
image)."""

import json
import os
import pathlib
import random
import signal
import socket
import subprocess
import time
import xml.etree.ElementTree as ElementTree

import pytest

from lab_processes import left_behind, processes_mentioning

HERE = pathlib.Path(__file__).resolve().parent
RUNNER = HERE.parents[1] / "tools/labgrid/reboot-stress-labgrid"
CONSOLE_SERVER = HERE / "loopback-console-server.py"
ENVIRONMENT = HERE / "board-loopback.yaml"
CONSOLE_PORT, LINE_PORT = 7001, 7002  # as board-loopback.yaml has them
# Two or three cycles, a hang and the stop without KVM fit well inside.
RUN_TIMEOUT = 600
# No prompt this long after a reset is a hang: a boot here takes 5 to 25 s.
HANG_TIMEOUT = 60


def required_path(name):
    value = os.environ.get(name)
    if not value or not os.path.exists(value):
        pytest.fail(f"{name} must name an existing file (CTest sets it), not {value!r}")
    return str(pathlib.Path(value).resolve())


def free_loopback_host():
    """A loopback address of its own (127.x.y.z) where both ports are free,
    so that parallel runs never meet."""
    for _ in range(50):
        host = f"127.{random.randint(1, 254)}.{random.randint(0, 255)}.{random.randint(1, 254)}"
        try:
            for port in (CONSOLE_PORT, LINE_PORT):
                with socket.socket() as probe:
                    probe.bind((host, port))
        except OSError:
            continue
        return host
    pytest.fail("no free loopback address for the board")


class Board:
    def __init__(self, tmp_path):
        self.host = free_loopback_host()
        self.state = tmp_path / "board"
        self.dir = tmp_path
        self.env = dict(os.environ, LG_BOARD_HOST=self.host, LG_BOARD_STATE=str(self.state),
                        LG_QEMU_BOOT=required_path("QEMU_BOOT"), LG_IMAGE=required_path("LG_IMAGE"))
        self.monitor = required_path("CYCLE_MONITOR")

    def pid(self):
        return (self.state / "board.pid").read_text().strip()

    def qemu_pid(self):
        found = [line.split(":")[0] for line in processes_mentioning(str(self.state))
                 if "qemu-system" in line.split(":", 1)[1].split()[0]]
        assert len(found) == 1, processes_mentioning(str(self.state))
        return int(found[0])

    def start_runner(self, *options):
        command = [str(RUNNER), "--env", str(ENVIRONMENT), "--cycle-monitor", self.monitor, *options]
        return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                env=self.env, cwd=self.dir)


@pytest.fixture
def board(tmp_path):
    board = Board(tmp_path)
    server = subprocess.Popen([str(CONSOLE_SERVER), f"{board.host}:{CONSOLE_PORT}", f"{board.host}:{LINE_PORT}"],
                              stdout=subprocess.PIPE, text=True)
    try:
        assert server.stdout.readline().strip() == "ready"
        yield board
    finally:
        server.terminate()
        server.wait(10)
    # Off means off: neither qemu-boot nor QEMU nor the power script's watch.
    assert left_behind(str(board.state)) == []


def follow(runner, transcript, on_line=None):
    """Reads the run's lines to its end; `on_line` sees each as it comes."""
    deadline = time.monotonic() + RUN_TIMEOUT
    try:
        for line in runner.stdout:
            transcript.append(line.rstrip("\n"))
            if on_line:
                on_line(line)
            if time.monotonic() > deadline:
                pytest.fail(f"the run took longer than {RUN_TIMEOUT} s")
        return runner.wait(30)
    finally:
        if runner.poll() is None:
            runner.kill()
        print("\n".join(transcript))  # shown when the test fails


def test_cycles_are_counted_and_stopped_on_the_boards_console(board):
    report, junit, logs = board.dir / "r.json", board.dir / "r.xml", board.dir / "logs"
    transcript = []
    runner = board.start_runner("--cycles", "2", "--json", str(report), "--junit", str(junit),
                                "--log-dir", str(logs))
    assert follow(runner, transcript) == 0
    assert f"labgrid: target main of board-loopback.yaml: console NetworkSerialPort {board.host}:7001 (raw), " \
           f"power ExternalPowerDriver" in transcript
    assert any(line.startswith(f"watching tcp {board.host}:7001") for line in transcript)

    document = json.loads(report.read_text())
    cycles, summary = document["cycles"], document["summary"]
    assert [cycle["outcome"] for cycle in cycles] == ["reset", "reset", "stopped"]
    assert cycles[0]["boot_time_s"] is None and 0 < cycles[1]["boot_time_s"] < 120
    assert (summary["hangs"], summary["anomalies"]) == (0, 0)
    assert summary["stop"] == {"requested": True, "attempted": True, "confirmed": True}
    assert summary["passed"] is True
    # One test case per cycle and one for the stop, none failed.
    suites = ElementTree.parse(junit).getroot().findall("testsuite")
    assert len(suites) == 1
    cases = suites[0].findall("testcase")
    assert int(suites[0].get("tests")) == len(cases) == len(cycles) + 1
    assert suites[0].get("failures") == "0"
    assert not (board.state / "board.pid").exists()


def test_a_frozen_board_is_a_hang_recovered_through_the_power_driver(board):
    report, logs = board.dir / "r.json", board.dir / "logs"
    transcript = []
    seen = {}

    def freeze_after_the_first_cycle(line):
        # The board stops dead, as a firmware hang leaves one: no output, no reset.
        if line.startswith("cycle 1: reset") and "frozen" not in seen:
            seen["frozen"] = board.pid()
            os.kill(board.qemu_pid(), signal.SIGSTOP)
        if line.startswith("cycle 3:"):
            seen["after"] = board.pid()

    runner = board.start_runner("--cycles", "3", "--hang-timeout", str(HANG_TIMEOUT), "--json", str(report),
                                "--log-dir", str(logs))
    # A hang fails the run, recovered or not.
    assert follow(runner, transcript, freeze_after_the_first_cycle) == 1

    document = json.loads(report.read_text())
    cycles, summary = document["cycles"], document["summary"]
    # --cycles 3 counts whole cycles: the recovered hang is not one of them.
    assert [cycle["outcome"] for cycle in cycles] == ["reset", "hang", "reset", "reset", "stopped"]
    # After the power cycle the board boots and counts whole cycles again.
    assert cycles[2]["prompts"] == [5, 4, 3, 2, 1]
    assert (summary["hangs"], summary["resets"], summary["anomalies"]) == (1, 3, 0)
    assert summary["stop"] == {"requested": True, "attempted": True, "confirmed": True}
    assert summary["passed"] is False
    # The recovery went through labgrid's power driver: a new board process.
    recovery = (logs / "cycle-000002-recovery.log").read_text()
    assert recovery.startswith("ok: power cycled through ExternalPowerDriver of target main"), recovery
    assert seen["after"] != seen["frozen"]
    assert not (board.state / "board.pid").exists()


POWER = HERE / "loopback-board-power.sh"
PROMPT = b"Press ESC in "


def test_a_frozen_board_says_nothing_once_switched_off(board):
    # The hang test freezes the board (SIGSTOP) and has it switched off: a
    # board that ran again on its way off would print its overdue countdown,
    # a cycle that never happened, into the next one.
    address = f"{board.host}:{LINE_PORT}"
    power_on = [str(POWER), "on", board.env["LG_QEMU_BOOT"], board.env["LG_IMAGE"], address, str(board.state)]
    subprocess.run(power_on, env=board.env, check=True, timeout=60)
    try:
        with socket.create_connection((board.host, CONSOLE_PORT), timeout=RUN_TIMEOUT) as console:
            seen = b""
            while PROMPT + b"5" not in seen:
                chunk = console.recv(4096)
                assert chunk, seen[-300:]
                seen += chunk
            os.kill(board.qemu_pid(), signal.SIGSTOP)
            # Past the next prompt's time: the board owes one.
            time.sleep(2)
            subprocess.run([str(POWER), "off", str(board.state)], env=board.env, check=True, timeout=60)
            console.settimeout(2)
            after = b""
            try:
                while chunk := console.recv(4096):
                    after += chunk
            except socket.timeout:
                pass
    finally:
        subprocess.run([str(POWER), "off", str(board.state)], env=board.env, check=False, timeout=60)
    assert PROMPT not in after, after
    # Killed while frozen: it never ran again (that it did not print is
    # only as likely as the race it loses).
    assert "qemu-boot: QEMU killed by signal 9" in (board.state / "qemu-boot.log").read_text()
