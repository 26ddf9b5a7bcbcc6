#!/usr/bin/python3
"""The JSON report checked against its schema (evidence/report.schema.json),
on reports of real runs: a live run over a loopback TCP console, the replay of
its console log, a run killed outright, a replay with slow boots, and a LAVA
job's log.

Usage: report_schema_test.py CYCLE_MONITOR SCHEMA TEST_LOG
"""

import json
import os
import pathlib
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import jsonschema

from reboot_stress_lava import countdown_contract  # tools/lava, on PYTHONPATH

COUNTDOWN = countdown_contract.read()

MONITOR, SCHEMA_PATH, TEST_LOG = sys.argv[1:4]
with open(SCHEMA_PATH, encoding="utf-8") as schema_file:
    SCHEMA = json.load(schema_file)
VALIDATOR = jsonschema.Draft202012Validator(SCHEMA, format_checker=jsonschema.FormatChecker())

BOOT = b"\x1b[2J\x1b[01;01HBdsDxe: starting Boot0001 \"UEFI Misc Device\"\r\n"


def prompt(seconds):
    return COUNTDOWN.line(seconds)


class FakeMachine:
    """A machine on a loopback TCP console: it boots and counts down, fast,
    until ESC arrives, then keeps quiet until the monitor hangs up."""

    def __init__(self, boots):
        self.boots = boots
        self.esc = False
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.address = "127.0.0.1:%d" % self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        client, _ = self.listener.accept()
        client.settimeout(0.1)
        try:
            # The countdown goes fast; the boot after it takes its real second
            # (the application's wait after its last prompt) and a little more.
            for _ in range(self.boots):
                if not self.send(client, BOOT, 0.3):
                    break
                if not all(self.send(client, prompt(s), 0.1) for s in (5, 4, 3, 2)):
                    break
                if not self.send(client, prompt(1), 1.2):
                    break
            while self.send(client, b"", 600) is not None:  # quiet until the monitor hangs up
                pass
        except OSError:
            pass
        finally:
            client.close()
            self.listener.close()

    def send(self, client, data, wait):
        """Sends `data`, then waits; False once ESC arrived, None once the monitor hung up."""
        if self.esc and data:
            return False
        client.sendall(data)
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            try:
                received = client.recv(64)
            except socket.timeout:
                continue
            if not received:
                return None
            if b"\x1b" in received:
                self.esc = True
                return False
        return True


class ReportSchemaTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def run_monitor(self, *args):
        return subprocess.run([MONITOR, *args], cwd=self.path, capture_output=True, text=True, timeout=120)

    def valid_report(self, name):
        with open(os.path.join(self.path, name), encoding="utf-8") as report_file:
            report = json.load(report_file)
        errors = sorted(VALIDATOR.iter_errors(report), key=lambda e: list(e.path))
        self.assertEqual([], ["%s: %s" % (list(e.path), e.message) for e in errors])
        return report

    def test_the_schema_is_a_schema_that_refuses_what_is_wrong(self):
        jsonschema.Draft202012Validator.check_schema(SCHEMA)
        self.assertEqual(0, self.run_monitor("--replay", TEST_LOG, "--json", "r.json").returncode)
        report = self.valid_report("r.json")
        for spoil in (
            lambda r: r["cycles"][0].update(outcome="exploded"),
            lambda r: r.pop("schema_version"),
            lambda r: r["console"].update(kind="carrier pigeon"),
            lambda r: r["summary"]["boot_time_s"].pop("p95"),
            lambda r: r.update(started_at="yesterday"),
        ):
            spoilt = json.loads(json.dumps(report))
            spoil(spoilt)
            self.assertFalse(VALIDATOR.is_valid(spoilt))

    def test_a_live_run_and_the_replay_of_its_log(self):
        machine = FakeMachine(boots=5)
        result = self.run_monitor(
            "--tcp", machine.address, "--cycles", "2", "--stop-timeout", "0.5", "--hang-timeout", "5",
            "--max-boot-time", "60", "--name", "board 07", "--meta", "firmware=1.4 rc2", "--meta", "ticket=LAB-381",
            "--json", "live.json", "--log-dir", "logs")
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        live = self.valid_report("live.json")
        self.assertEqual("tcp", live["console"]["kind"])
        self.assertEqual("board 07", live["name"])
        self.assertEqual({"firmware": "1.4 rc2", "ticket": "LAB-381"}, live["meta"])
        self.assertEqual(60, live["limits"]["max_boot_time_s"])
        self.assertEqual(2, live["limits"]["cycles"])
        self.assertIsNotNone(live["started_at"])
        self.assertTrue(live["summary"]["passed"])
        self.assertEqual(3, live["summary"]["failure_rate"]["cycles"])  # the stopped cycle counts

        # The replay reports the live run's start, name and meta, from the
        # log's header, but its own console and command line.
        result = self.run_monitor("--replay", "logs/console.log", "--json", "replay.json")
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        replay = self.valid_report("replay.json")
        self.assertEqual(live["started_at"], replay["started_at"])
        self.assertEqual(live["name"], replay["name"])
        self.assertEqual(live["meta"], replay["meta"])
        self.assertEqual(60, replay["limits"]["max_boot_time_s"])
        self.assertEqual("replay", replay["console"]["kind"])
        self.assertEqual([c["outcome"] for c in live["cycles"]], [c["outcome"] for c in replay["cycles"]])

    def test_a_run_killed_outright_leaves_a_valid_report_without_summary(self):
        machine = FakeMachine(boots=1000)
        monitor = subprocess.Popen([MONITOR, "--tcp", machine.address, "--json", "killed.json"], cwd=self.path,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        report_path = os.path.join(self.path, "killed.json")
        deadline = time.monotonic() + 60
        try:
            while time.monotonic() < deadline:
                time.sleep(0.1)
                try:
                    with open(report_path, encoding="utf-8") as report_file:
                        if len(json.load(report_file)["cycles"]) >= 2:
                            break
                except (OSError, ValueError):
                    pass
        finally:
            monitor.send_signal(signal.SIGKILL)
            monitor.wait()
        report = self.valid_report("killed.json")
        self.assertGreaterEqual(len(report["cycles"]), 2)
        self.assertIsNone(report["summary"])

    def test_slow_boots(self):
        result = self.run_monitor("--replay", TEST_LOG, "--max-boot-time", "3", "--json", "slow.json")
        self.assertEqual(1, result.returncode, result.stdout + result.stderr)
        report = self.valid_report("slow.json")
        self.assertEqual(["reset", "slow-boot"], [c["outcome"] for c in report["cycles"]])
        self.assertEqual(1, report["summary"]["slow_boots"])
        self.assertEqual({"failures": 1, "cycles": 2}, {k: report["summary"]["failure_rate"][k]
                                                         for k in ("failures", "cycles")})
        self.assertIsNone(report["started_at"])  # the log has no header to say when it ran
        self.assertFalse(report["summary"]["passed"])

    def test_the_firmwares_own_figures(self):
        # Three boots with the machine's timing line before each countdown,
        # the second's figure flagged by the machine itself.
        lines = []
        for boot, (start, flags) in enumerate(((5, "none"), (15, "ticks"), (25, "none"))):
            lines.append((start - 0.3, BOOT.decode()))
            lines.append((start - 0.2, "reboot-stress: firmware boot source=tsc fpdt=no-fpdt reset-end=0 "
                                       "load-image=0 start-image=0 flags=%s tsc-hz=2000000000 "
                                       "since-reset=%d\r\n" % (flags, 4000000000 + boot)))
            for i, seconds in enumerate(range(5, 0, -1)):
                lines.append((start + i, prompt(seconds).decode()))
        with open(os.path.join(self.path, "firmware.log"), "w", encoding="utf-8") as log:
            log.write("".join("[%10.3f] %s" % line for line in lines))
        result = self.run_monitor("--replay", "firmware.log", "--max-boot-time", "60", "--json", "firmware.json")
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        report = self.valid_report("firmware.json")
        self.assertEqual([[], ["ticks"]], [c["firmware_boot"]["flags"] for c in report["cycles"]])
        self.assertEqual(1, report["summary"]["firmware_boot"]["application_ms"]["count"])
        for spoil in (
            lambda r: r["cycles"][0]["firmware_boot"].pop("flags"),
            lambda r: r["cycles"][0].update(boot_limit_by="guess"),
            lambda r: r["summary"]["firmware_boot"]["application_ms"].pop("p95"),
        ):
            spoilt = json.loads(json.dumps(report))
            spoil(spoilt)
            self.assertFalse(VALIDATOR.is_valid(spoilt))

    def test_a_lava_jobs_log(self):
        lava_log = os.path.join(os.path.dirname(TEST_LOG), "lava-server-qemu-3-cycles.yaml")
        result = self.run_monitor("--lava-log", lava_log, "--name", "qemu-ovmf-01", "--json", "lava.json")
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        report = self.valid_report("lava.json")
        self.assertEqual("lava-log", report["console"]["kind"])
        self.assertEqual("2026-12-15T17:22:17Z", report["started_at"])  # the log's first line


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
