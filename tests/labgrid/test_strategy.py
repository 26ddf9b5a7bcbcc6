"""The strategy's reading of the console and its stop logic, on a scripted
console (no machine), and the example environments for real boards: they
must load and bind the strategy, so a typo in them fails here."""

import pathlib
import re
import sys
import time

import attr
import pexpect
import pytest

from labgrid import Environment
from labgrid.driver.common import Driver
import labgrid.driver.fake  # noqa: F401  (registers FakePowerDriver)
from labgrid.factory import target_factory
from labgrid.protocol import ConsoleProtocol
from labgrid.strategy import StrategyError

HERE = pathlib.Path(__file__).resolve().parent
sys.path.append(str(HERE.parents[1] / "tools"))
import countdown_contract  # noqa: E402  (tools/, found through the line above)

COUNTDOWN = countdown_contract.read()
WHOLE = COUNTDOWN.prompts
ESC = COUNTDOWN.esc
prompt = COUNTDOWN.line

RESET = b'BdsDxe: loading Boot0002 "UEFI Misc Device" from PciRoot(0x0)\r\n'
STOP = b"\x1b[01;01H  Select Entry\x1b[0m"


@attr.s(eq=False)
class ScriptedConsoleDriver(Driver, ConsoleProtocol):
    """Plays back chunks of console output; after a write of ESC it plays
    the chunks queued in `after_esc` instead of the rest."""

    def __attrs_post_init__(self):
        super().__attrs_post_init__()
        self.chunks = []
        self.after_esc = []
        self.written = []

    def read(self, size=1, timeout=0.0):
        if self.chunks:
            return self.chunks.pop(0)
        time.sleep(min(timeout, 0.01))
        raise pexpect.TIMEOUT("nothing scripted")

    def write(self, data):
        self.written.append(data)
        if ESC in data and self.after_esc:
            self.chunks = list(self.after_esc.pop(0))
        return len(data)


if "ScriptedConsoleDriver" not in target_factory.drivers:
    target_factory.reg_driver(ScriptedConsoleDriver)

OPTIONS = {
    "boot_timeout": 0.5, "prompt_timeout": 0.3, "reset_timeout": 0.3,
    "stop_timeout": 0.3, "quiet_window": 0.3,
    "reset_pattern": 'BdsDxe: loading Boot[0-9A-F]{4} "UEFI ',
    "stop_pattern": "Select Entry",
}


def write_env(tmp_path, options):
    lines = ["targets:", "  main:", "    drivers:", "      FakePowerDriver: {}",
             "      ScriptedConsoleDriver: {}", "      RebootStressStrategy: {}",
             "    options:"]
    lines += [f"      {key}: '{value}'" for key, value in options.items()]
    lines += ["imports:", f"  - {HERE / 'rebootstress.py'}"]
    path = tmp_path / "scripted.yaml"
    path.write_text("\n".join(lines) + "\n")
    return path


@pytest.fixture
def scripted(tmp_path):
    target = Environment(str(write_env(tmp_path, OPTIONS))).get_target("main")
    console = target.get_driver("ScriptedConsoleDriver")
    strategy = target.get_driver("RebootStressStrategy")
    return strategy, console


def split(data, size):
    return [data[i:i + size] for i in range(0, len(data), size)]


# Countdowns as the console could deliver them, and what must be read.
COUNTDOWNS = [
    ("whole, one chunk per line",
     [prompt(n) for n in WHOLE] + [RESET], WHOLE, "reset"),
    ("whole, split byte by byte",
     split(b"".join(prompt(n) for n in WHOLE) + RESET, 1), WHOLE, "reset"),
    ("escape sequences and noise around the lines",
     [b"\x1b[2J\x1b[01;01H", prompt(5), b"\x00garbage\x1b[=3h", prompt(4), prompt(3),
      prompt(2), b"\r\n", prompt(1), b"\x1b[2J" + RESET], [5, 4, 3, 2, 1], "reset"),
    ("a missing prompt is reported, not filled in",
     [prompt(5), prompt(4), prompt(2), prompt(1), RESET], [5, 4, 2, 1], "reset"),
    ("a new countdown without a reset line between",
     [prompt(5), prompt(4), prompt(3), prompt(2), prompt(1), prompt(5)], [5, 4, 3, 2, 1, 5], "timeout"),
    ("no reset after the last prompt",
     [prompt(5), prompt(4), prompt(3), prompt(2), prompt(1)], [5, 4, 3, 2, 1], "timeout"),
    ("a countdown that stops",
     [prompt(5), prompt(4), STOP], [5, 4], "stop"),
]


@pytest.mark.parametrize("chunks,prompts,ended_by",
                         [case[1:] for case in COUNTDOWNS], ids=[case[0] for case in COUNTDOWNS])
def test_reads_a_countdown_as_the_console_shows_it(scripted, chunks, prompts, ended_by):
    strategy, console = scripted
    console.chunks = list(chunks)
    countdown = strategy.follow_countdown(strategy.wait_for_prompt(1.0))
    assert (countdown.prompts, countdown.ended_by) == (prompts, ended_by)
    assert strategy.transcript == b"".join(chunks)[:len(strategy.transcript)]


def test_waiting_for_a_countdown_skips_resets_and_times_out(scripted):
    strategy, console = scripted
    console.chunks = [RESET, RESET, prompt(5)]
    assert strategy.wait_for_prompt(1.0).number == 5
    with pytest.raises(StrategyError, match="no countdown prompt within"):
        strategy.wait_for_prompt(0.2)


def test_only_the_applications_prompt_counts(scripted):
    strategy, console = scripted
    line = COUNTDOWN.prompt(5)
    console.chunks = [line.replace(COUNTDOWN.tail, COUNTDOWN.tail[:-1]).encode() + b"\r\n",
                      line.replace(COUNTDOWN.head, COUNTDOWN.head.lower()).encode() + b"\r\n",
                      b"Press ESC in 5 seconds to skip startup.nsh or any other key to continue.\r\n",
                      prompt(12)]
    assert strategy.wait_for_prompt(1.0).number == 12


def test_unmatched_noise_is_not_kept_without_bound(scripted):
    strategy, console = scripted
    console.chunks = [b"x" * 10000] * 50 + [prompt(5)]
    assert strategy.wait_for_prompt(2.0).number == 5
    assert len(strategy._pending) < 10000  # pylint: disable=protected-access


def test_esc_is_typed_once_and_the_stop_is_confirmed(scripted):
    strategy, console = scripted
    console.chunks = [prompt(5)]
    console.after_esc = [[prompt(4), prompt(3), STOP]]
    strategy.transition("stopped")
    assert console.written == [ESC]
    assert strategy.status.name == "stopped"
    assert strategy.last_stop["attempt"] == 1
    assert strategy.last_stop["countdown"].prompts == [5, 4, 3]


def test_esc_missed_by_one_countdown_is_typed_again_on_the_next(scripted):
    strategy, console = scripted
    console.chunks = [prompt(5)]
    console.after_esc = [[prompt(4), prompt(3), prompt(2), prompt(1), RESET, prompt(5)],
                         [prompt(4), STOP]]
    strategy.transition("stopped")
    assert console.written == [ESC, ESC]
    assert strategy.last_stop["attempt"] == 2


@pytest.mark.parametrize("after_esc,message", [
    # The firmware showed its menu, but the image came back within the window.
    ([[prompt(4), STOP, RESET, prompt(5)]], "went on after the stop"),
    ([[prompt(4), STOP, prompt(5)]], "went on after the stop"),
    # ESC typed in three countdowns, each reset anyway.
    ([[prompt(4), prompt(3), prompt(2), prompt(1), RESET, prompt(5)]] * 3, "ignored by 3 countdowns"),
    # Neither a stop nor a reset: the console went silent.
    ([[prompt(4)]], "neither stopped nor reset"),
], ids=["reset after the stop line", "prompt after the stop line", "ESC always ignored", "silence"])
def test_a_stop_that_does_not_hold_fails(scripted, after_esc, message):
    strategy, console = scripted
    console.chunks = [prompt(5)]
    console.after_esc = after_esc
    with pytest.raises(StrategyError, match=message):
        strategy.transition("stopped")
    assert strategy.status.name != "stopped"


@pytest.mark.parametrize("missing", ["boot_timeout", "reset_pattern", "quiet_window"])
def test_an_environment_without_an_option_is_refused_by_name(tmp_path, missing):
    options = {k: v for k, v in OPTIONS.items() if k != missing}
    env = Environment(str(write_env(tmp_path, options)))
    # labgrid builds the drivers, the strategy among them, with the target.
    with pytest.raises(StrategyError, match=re.escape(f"options.{missing} is missing")):
        env.get_target("main")


@pytest.mark.parametrize("name,power,protocol", [
    ("board-raw-pdudaemon.yaml", "PDUDaemonDriver", "raw"),
    ("board-rfc2217-external-power.yaml", "ExternalPowerDriver", "rfc2217"),
])
def test_board_examples_bind_the_strategy_without_touching_the_lab(name, power, protocol):
    target = Environment(str(HERE / name)).get_target("main")
    # Not activated: activation would connect to the example hosts.
    strategy = target.get_driver("RebootStressStrategy", activate=False)
    assert type(strategy.power).__name__ == power
    assert type(strategy.console).__name__ == "SerialDriver"
    assert target.get_resource("NetworkSerialPort", wait_avail=False).protocol == protocol
    assert strategy.boot_timeout > 0 and strategy.quiet_window > 0
    assert strategy.reset_pattern.pattern and strategy.stop_pattern.pattern
