"""cycle-monitor@.service's commands run by hand, as systemd would run them
for one board: the unit's Environment= and then the board's settings file
(which overrides them), the specifiers %i, %I and %S, ${VAR} as part of a
word and $VAR alone split into words. The commands are the source tree's
unit with the build tree's cycle-monitor, on a replayed console log.

The board is a console program (fake_board.py), as an exec console serves
one. Environment: CYCLE_MONITOR, UNIT (the unit file), BOARD_CONF (the
example settings), CONTRACT_DIR (tools/lava, where reboot_stress_lava is).
"""

import json
import os
import pathlib
import re
import shlex
import subprocess
import tempfile
import unittest
import uuid
import xml.etree.ElementTree as ElementTree

CYCLE_MONITOR = os.environ["CYCLE_MONITOR"]
CONTRACT_DIR = os.environ["CONTRACT_DIR"]
FAKE_BOARD = pathlib.Path(__file__).resolve().parent / "fake_board.py"
UNIT = pathlib.Path(os.environ["UNIT"])
BOARD_CONF = pathlib.Path(os.environ["BOARD_CONF"])


def unit_settings(text):
    """The [Service] settings in order, continuation lines joined."""
    settings = []
    for line in re.sub(r"\\\n", " ", text).splitlines():
        line = line.strip()
        if line and not line.startswith(("#", "[")) and "=" in line:
            key, value = line.split("=", 1)
            settings.append((key, value))
    return settings


def read_environment_file(text):
    """NAME=value lines as systemd reads an EnvironmentFile= (quotes removed)."""
    values = {}
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith(("#", ";")) or "=" not in line:
            continue
        key, value = line.split("=", 1)
        words = shlex.split(value) if value else [""]
        values[key.strip()] = " ".join(words) if len(words) > 1 else words[0]
    return values


def expand_specifiers(word, specifiers):
    """%i, %I, %S and %% in one word, after it was split (as systemd does)."""
    return re.sub(r"%(.)", lambda m: "%" if m.group(1) == "%" else specifiers[m.group(1)], word)


def expand_command(line, environment, specifiers):
    """One Exec line as argv: ${VAR} in a word, $VAR alone split at blanks."""
    argv = []
    for word in shlex.split(line):
        bare = re.fullmatch(r"\$([A-Za-z_][A-Za-z0-9_]*)", word)
        if bare:
            argv.extend(shlex.split(environment.get(bare.group(1), "")))
            continue
        word = expand_specifiers(word, specifiers)
        argv.append(re.sub(r"\$\{([A-Za-z_][A-Za-z0-9_]*)\}", lambda m: environment.get(m.group(1), ""), word))
    return argv


class UnitRun:
    """One start of cycle-monitor@INSTANCE with `conf` as its settings file."""

    def __init__(self, state, instance, conf, unescaped=None):
        self.state = pathlib.Path(state)
        self.instance = instance
        self.board_dir = self.state / "reboot-stress" / instance
        self.board_dir.mkdir(parents=True, exist_ok=True)
        self.invocation = uuid.uuid4().hex
        self.specifiers = {"i": instance, "I": unescaped or instance, "S": str(self.state)}
        bindir = pathlib.Path(CYCLE_MONITOR).resolve().parent
        self.settings = unit_settings(UNIT.read_text().replace("@CMAKE_INSTALL_FULL_BINDIR@", str(bindir)))
        environment = {"INVOCATION_ID": self.invocation}
        for key, value in self.settings:
            if key == "Environment":
                for assignment in shlex.split(value):
                    name, _, assigned = assignment.partition("=")
                    environment[name] = expand_specifiers(assigned, self.specifiers)
        for key, value in self.settings:
            if key == "EnvironmentFile":
                environment.update(read_environment_file(conf))
        self.environment = environment

    def commands(self, key):
        return [expand_command(value, self.environment, self.specifiers) for k, value in self.settings if k == key]

    def run(self):
        """Runs ExecStartPre=, ExecStart= and ExecStartPost= as systemd would; the main status."""
        for argv in self.commands("ExecStartPre"):
            subprocess.run(argv, check=True, cwd=self.board_dir)
        (main,) = self.commands("ExecStart")
        process = subprocess.run(main, cwd=self.board_dir, capture_output=True, text=True, timeout=120)
        self.output = process.stdout + process.stderr
        return process.returncode

    @property
    def run_dir(self):
        return self.board_dir / self.invocation


def board_conf(**values):
    """The example settings with `values` in place of its own."""
    text = BOARD_CONF.read_text()
    for key, value in values.items():
        text, count = re.subn(rf"^#?{key}=.*$", f"{key}={value}", text, flags=re.M)
        if count == 0:
            text += f"\n{key}={value}\n"
    return text


class BoardName(unittest.TestCase):
    """The instance names the board in every report, unless its settings name another."""

    def test_reports_carry_the_board_name(self):
        cases = [
            ("the instance", "board07", None, {}, "board07"),
            ("an escaped instance, unescaped", r"lab\x2drack-3", "lab-rack-3", {}, "lab-rack-3"),
            ("NAME in the settings", "board08", None, {"NAME": '"rack 2 / slot 8"'}, "rack 2 / slot 8"),
        ]
        for label, instance, unescaped, extra, expected in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as state:
                board = f'"/usr/bin/python3 {FAKE_BOARD} {CONTRACT_DIR}"'
                conf = board_conf(CONSOLE_KIND="exec", CONSOLE=board, CYCLES="2", STOP_TIMEOUT="1", **extra)
                run = UnitRun(state, instance, conf, unescaped)
                self.assertEqual(run.run(), 0, run.output)
                report = json.loads((run.run_dir / f"{instance}.json").read_text())
                self.assertEqual(report["name"], expected)
                suite = ElementTree.parse(run.run_dir / f"{instance}.xml").getroot()
                if suite.tag == "testsuites":
                    suite = suite.find("testsuite")
                self.assertEqual(suite.get("name"), f"reboot-cycle {expected}")


class LastLink(unittest.TestCase):
    """`last` points at the newest run that began: a start whose console is not there leaves it alone."""

    def test_last_moves_only_when_a_run_has_begun(self):
        with tempfile.TemporaryDirectory() as state:
            board = f'"/usr/bin/python3 {FAKE_BOARD} {CONTRACT_DIR}"'
            good = UnitRun(state, "board07", board_conf(CONSOLE_KIND="exec", CONSOLE=board, CYCLES="2",
                                                        STOP_TIMEOUT="1"))
            self.assertEqual(good.run(), 0, good.output)
            last = good.board_dir / "last"
            self.assertEqual(os.readlink(last), good.invocation)
            # The console server is down (nothing listens on loopback port 1): a setup error, exit 2.
            down = UnitRun(state, "board07", board_conf(CONSOLE_KIND="tcp", CONSOLE="127.0.0.1:1", CYCLES="2"))
            self.assertEqual(down.run(), 2, down.output)
            self.assertEqual(os.readlink(last), good.invocation)
            self.assertTrue((last / "board07.json").is_file())


if __name__ == "__main__":
    unittest.main()
