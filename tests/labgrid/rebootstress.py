"""labgrid strategy for the reboot-stress cycle.

States: off -> cycling (a countdown is on the console) -> stopped (ESC typed,
the firmware went on without a reset and stayed quiet). The console is read as
a stream of events: a countdown prompt with its number, a reset (the next boot
of the image, matched by the environment's reset_pattern) or the stop
confirmation (stop_pattern). Every wait is bounded by a timeout from the
environment file, and everything read is kept in `transcript` so that a failed
test can show the console. The prompt and ESC are the application's own
(app/countdown_contract.h, read through tools/countdown_contract.py).
"""

import enum
import pathlib
import re
import sys
import time

import attr
import pexpect

from labgrid.factory import target_factory
from labgrid.strategy import Strategy, StrategyError

sys.path.append(str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import countdown_contract  # noqa: E402  (tools/, found through the line above)

COUNTDOWN = countdown_contract.read()
# A prompt and its number, however many digits it has.
PROMPT = re.compile(re.escape(COUNTDOWN.head.encode()) + rb"(\d+)" + re.escape(COUNTDOWN.tail.encode()))
ESC = COUNTDOWN.esc
# Only this much unmatched text is kept for matching: every pattern is one
# short line, and a flood of noise must not grow the buffer.
KEEP_UNMATCHED = 4096
# Timeouts and patterns every environment must give (targets.<name>.options).
OPTIONS = ("boot_timeout", "prompt_timeout", "reset_timeout", "stop_timeout",
           "quiet_window", "reset_pattern", "stop_pattern")


class Status(enum.Enum):
    unknown = 0
    off = 1
    cycling = 2
    stopped = 3


@attr.s(frozen=True)
class Event:
    kind = attr.ib()            # "prompt", "reset" or "stop"
    number = attr.ib(default=None)  # the seconds shown by a prompt
    at = attr.ib(default=0.0)   # monotonic time it was read


@attr.s
class Countdown:
    """One countdown as seen on the console and how it ended."""
    prompts = attr.ib(factory=list)
    ended_by = attr.ib(default=None)  # "reset", "stop" or "timeout"


@attr.s(eq=False)
class RebootStressStrategy(Strategy):
    bindings = {"power": "PowerProtocol", "console": "ConsoleProtocol"}

    status = attr.ib(default=Status.unknown)

    def __attrs_post_init__(self):
        super().__attrs_post_init__()
        self.transcript = bytearray()
        self._pending = bytearray()
        self._unread = []  # events handed back for the next reader
        self.last_stop = None
        options = {}
        for name in OPTIONS:
            try:
                options[name] = self.target.env.config.get_target_option(self.target.name, name)
            except (KeyError, AttributeError) as exc:
                raise StrategyError(
                    f"environment option targets.{self.target.name}.options.{name} is missing") from exc
        try:
            self.boot_timeout = float(options["boot_timeout"])
            self.prompt_timeout = float(options["prompt_timeout"])
            self.reset_timeout = float(options["reset_timeout"])
            self.stop_timeout = float(options["stop_timeout"])
            self.quiet_window = float(options["quiet_window"])
            self.reset_pattern = re.compile(options["reset_pattern"].encode())
            self.stop_pattern = re.compile(options["stop_pattern"].encode())
        except (ValueError, re.error) as exc:
            raise StrategyError(f"bad reboot-stress option in the environment: {exc}") from exc
        self.stop_attempts = 3

    # Reading the console.

    def clear_transcript(self):
        self.transcript.clear()

    def transcript_text(self):
        return self.transcript.decode("utf-8", "replace")

    def _match_pending(self):
        """The earliest complete event in the unread text, consumed, or None."""
        found = []
        for kind, pattern in (("prompt", PROMPT), ("reset", self.reset_pattern),
                              ("stop", self.stop_pattern)):
            match = pattern.search(self._pending)
            if match:
                found.append((match.start(), kind, match))
        if not found:
            if len(self._pending) > KEEP_UNMATCHED:
                del self._pending[:-KEEP_UNMATCHED]
            return None
        _, kind, match = min(found, key=lambda item: item[0])
        # The match views the buffer: read it before the buffer shrinks.
        number = int(match.group(1)) if kind == "prompt" else None
        del self._pending[:match.end()]
        return Event(kind, number, time.monotonic())

    def next_event(self, timeout):
        """The next event within `timeout` seconds, or None when none came."""
        if self._unread:
            return self._unread.pop(0)
        deadline = time.monotonic() + timeout
        while True:
            event = self._match_pending()
            if event:
                return event
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return None
            try:
                data = self.console.read(size=4096, timeout=min(remaining, 1.0))
            except pexpect.TIMEOUT:
                continue
            self.transcript += data
            self._pending += data

    def _fail(self, message):
        raise StrategyError(message)

    def wait_for_prompt(self, timeout):
        """Skips resets until a countdown prompt; returns its event."""
        deadline = time.monotonic() + timeout
        while True:
            event = self.next_event(max(0.0, deadline - time.monotonic()))
            if event is None:
                self._fail(f"no countdown prompt within {timeout:g} s")
            if event.kind == "prompt":
                return event
            if event.kind == "stop":
                self._fail("the stop confirmation appeared while waiting for a countdown")

    def follow_countdown(self, first, after_esc=False):
        """Reads a countdown whose prompt `first` was just read, up to its end:
        a reset, a stop, or silence (a prompt late by prompt_timeout, no reset
        reset_timeout after the last prompt, or after ESC no stop within
        stop_timeout)."""
        countdown = Countdown(prompts=[first.number])
        while True:
            wait = self.reset_timeout if countdown.prompts[-1] <= COUNTDOWN.last else self.prompt_timeout
            if after_esc:
                wait = max(wait, self.stop_timeout)
            event = self.next_event(wait)
            if event is None:
                countdown.ended_by = "timeout"
                return countdown
            if event.kind == "prompt":
                # A prompt 5 after the previous countdown's end is a new boot
                # that came without a reset line: a fault of its own.
                if event.number >= countdown.prompts[-1]:
                    countdown.prompts.append(event.number)
                    countdown.ended_by = "timeout"
                    return countdown
                countdown.prompts.append(event.number)
                continue
            countdown.ended_by = event.kind
            return countdown

    # Acting on the target.

    def type_keys(self, data):
        self.console.write(data)

    def quiet_events(self, seconds):
        """Every event read during `seconds` of what should be silence."""
        deadline = time.monotonic() + seconds
        events = []
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return events
            event = self.next_event(remaining)
            if event:
                events.append(event)

    def _stop(self):
        """Types one lone ESC right after a prompt, as an operator would, and
        waits for the stop; a countdown that ends in a reset gets ESC again on
        the next one. Records in last_stop how the stopped countdown looked."""
        for attempt in range(1, self.stop_attempts + 1):
            first = self.wait_for_prompt(self.boot_timeout)
            self.type_keys(ESC)
            countdown = self.follow_countdown(first, after_esc=True)
            if countdown.ended_by == "stop":
                quiet = self.quiet_events(self.quiet_window)
                self.last_stop = {"attempt": attempt, "countdown": countdown, "after": quiet}
                if quiet:
                    self._fail(f"the cycle went on after the stop: {quiet}")
                return
            if countdown.ended_by != "reset":
                self._fail(f"after ESC the countdown {countdown.prompts} was neither "
                           f"stopped nor reset within {self.stop_timeout:g} s")
        self._fail(f"ESC was ignored by {self.stop_attempts} countdowns in a row")

    def transition(self, status, *, step=None):  # pylint: disable=unused-argument
        if not isinstance(status, Status):
            status = Status[status]
        if status == Status.unknown:
            self._fail("can not transition to unknown")
        if status == self.status:
            return
        if status == Status.off:
            self.target.activate(self.power)
            self.power.off()
            self._pending.clear()
            self._unread.clear()
        elif status == Status.cycling:
            if self.status != Status.off:
                self.transition(Status.off)
            # The console first, so nothing printed after power-on is missed.
            self.target.activate(self.console)
            self.target.activate(self.power)
            self.power.on()
            # The countdown seen belongs to the caller: its prompt is handed back.
            self._unread.append(self.wait_for_prompt(self.boot_timeout))
        elif status == Status.stopped:
            if self.status != Status.cycling:
                self.transition(Status.cycling)
            self._stop()
        self.status = status


# Each environment file imports this module again; labgrid refuses a second
# registration of the same name, so only the first one registers.
if "RebootStressStrategy" not in target_factory.drivers:
    target_factory.reg_driver(RebootStressStrategy)
