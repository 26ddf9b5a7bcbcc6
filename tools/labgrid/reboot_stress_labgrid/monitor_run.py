"""One run of reboot cycles on a labgrid target, watched by cycle-monitor.

The order keeps every byte and never leaves a board on: the target is
switched off; cycle-monitor starts on the target's console (a relayed console
once it has connected, a direct one once it has had time to refuse its
options or its console); the target is switched on; the run then relays the
console if it must and answers the monitor's --on-hang power-cycle requests
until the monitor ends; the target is switched off whatever happened.
"""

import ctypes
import os
import shlex
import shutil
import signal
import site
import subprocess
import sys
import tempfile
import threading
import time

from .console_handoff import HandoffError, handoff_for
from .console_relay import ConsoleRelay
from .power_requests import PowerRequests

# cycle-monitor options the run sets itself, and why.
# Checked against `cycle-monitor --help` (tests/labgrid/check_console_options.py).
CONSOLE_OPTIONS = ("--qemu", "--serial", "--tcp", "--telnet", "--exec", "--replay", "--lava-log", "--journal", "--baud",
                   "--qemu-binary", "--secure-boot", "--ovmf-code", "--ovmf-vars")
REFUSED = dict.fromkeys(CONSOLE_OPTIONS, "the console comes from the environment")
REFUSED["--on-hang"] = "a hang is recovered through the environment's power driver"

# A monitor that refuses its options or cannot open its console ends within
# this; the target is switched on only after it.
MONITOR_START_GRACE = 2.0
# cycle-monitor connects to a relayed console at once; this bounds a stuck start.
RELAY_CONNECT_TIMEOUT = 30.0
# How long one turn of the run waits for the console: the most a typed ESC waits.
TURN = 0.05
PR_SET_PDEATHSIG = 1


class SetupError(Exception):
    """The run cannot start: bad options, no console, no monitor, no power."""


def refused_option(options):
    """The first option the run must set itself, with why; or None."""
    if options and options[0] == "report":
        return "report", "the report command needs no target: run cycle-monitor report"
    for word in options:
        name = word.split("=", 1)[0]
        if name in REFUSED:
            return name, REFUSED[name]
    return None


def find_monitor(given):
    if given:
        if not (os.path.isfile(given) and os.access(given, os.X_OK)):
            raise SetupError(f"--cycle-monitor {given} is not an executable file")
        return os.path.abspath(given)
    found = shutil.which("cycle-monitor")
    if not found:
        raise SetupError("cycle-monitor is not on PATH: install the reboot-stress package or give --cycle-monitor PROGRAM")
    return found


def recovery_command(socket_path):
    """The --on-hang command: this package's power-cycle client."""
    return shlex.join([sys.executable, "-m", "reboot_stress_labgrid", "power-cycle", "--run", socket_path])


def monitor_environment():
    """The monitor's environment, in which its --on-hang command finds this
    package even when it runs from a source tree."""
    env = dict(os.environ)
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if package_parent not in site.getsitepackages():
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [package_parent, env.get("PYTHONPATH")]))
    return env


def _die_with_parent():
    # In the child, before exec: the monitor ends when the run does, even
    # killed outright; at once (SIGINT), as SIGTERM to cycle-monitor is the
    # operator's stop, which waits for the board's next countdown.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGINT)


def say(line):
    print(f"labgrid: {line}", flush=True)


class MonitorRun:
    def __init__(self, strategy, options, *, cycle_monitor=None):
        self.strategy = strategy
        self.options = options
        self.cycle_monitor = cycle_monitor
        self.monitor = None

    @property
    def target_name(self):
        return self.strategy.target.name

    def run(self):
        refused = refused_option(self.options)
        if refused:
            raise SetupError(f"{refused[0]} is not for reboot-stress-labgrid: {refused[1]}")
        program = find_monitor(self.cycle_monitor)
        try:
            handoff = handoff_for(self.strategy)
        except HandoffError as exc:
            raise SetupError(str(exc)) from exc
        power = type(self.strategy.power).__name__
        config = os.path.basename(self.strategy.target.env.config_file) if self.strategy.target.env else "?"
        with tempfile.TemporaryDirectory(prefix="reboot-stress-labgrid.") as scratch, _ForwardedSignals(self):
            requests = PowerRequests(os.path.join(scratch, "power"), self.strategy.power_cycle,
                                     f"{power} of target {self.target_name}")
            relay = None
            try:
                self._switch("off")
                switched_off = time.monotonic()
                console = handoff.arguments
                if handoff.relayed is not None:
                    self.strategy.target.activate(handoff.relayed)
                    relay = ConsoleRelay(handoff.relayed)
                    console = ["--tcp", relay.address]
                    say(f"target {self.target_name} of {config}: console {handoff.description} "
                        f"on {relay.address}, power {power}")
                else:
                    say(f"target {self.target_name} of {config}: console {handoff.description}, power {power}")
                command = [program, *console, *self.options, "--on-hang", recovery_command(requests.path)]
                say(shlex.join(command))
                return self._watch(command, relay, requests, switched_off)
            finally:
                requests.close()
                if relay is not None:
                    relay.close()

    def _switch(self, state):
        try:
            self.strategy.transition(state)
        except Exception as exc:  # pylint: disable=broad-except
            raise SetupError(f"cannot switch target {self.target_name} {state}: {type(exc).__name__}: {exc}") from exc

    def _watch(self, command, relay, requests, switched_off):
        self.monitor = subprocess.Popen(command, stdin=subprocess.DEVNULL, env=monitor_environment(),
                                        process_group=0, preexec_fn=_die_with_parent)
        status = None
        try:
            if self._monitor_started(relay):
                time.sleep(max(0.0, self.strategy.off_delay() - (time.monotonic() - switched_off)))
                say(f"switching {self.target_name} on")
                self._switch("on")
                while self.monitor.poll() is None:
                    if relay is not None:
                        relay.pump(TURN)
                    else:
                        time.sleep(TURN)
                    requests.serve()
            status = self.monitor.wait()
            if status < 0:  # ended by a signal: as a shell reports it
                status = 128 - status
        finally:
            if self.monitor.poll() is None:
                self._stop_monitor()
            status = self._switch_off_at_end(status)
        return status

    def _monitor_started(self, relay):
        """True once the monitor watches the console; False when it ended."""
        deadline = time.monotonic() + (RELAY_CONNECT_TIMEOUT if relay is not None else MONITOR_START_GRACE)
        while time.monotonic() < deadline:
            if self.monitor.poll() is not None:
                return False
            if relay is not None and relay.accept(TURN):
                return True
            if relay is None:
                time.sleep(TURN)
        if relay is not None:
            raise SetupError(f"cycle-monitor did not connect to the relayed console within {RELAY_CONNECT_TIMEOUT:g} s")
        return True

    def _stop_monitor(self):
        # At once, reports complete: SIGTERM would wait for a countdown.
        self.monitor.send_signal(signal.SIGINT)
        try:
            self.monitor.wait(10)
        except subprocess.TimeoutExpired:
            self.monitor.kill()
            self.monitor.wait()

    def _switch_off_at_end(self, status):
        if self.strategy.status.name == "off":
            # Never switched on (the monitor did not start): nothing runs.
            say(f"{self.target_name} stays off")
            return status
        try:
            self.strategy.transition("off")
        except Exception as exc:  # pylint: disable=broad-except
            # The run's evidence stands; a board left on still fails it.
            say(f"cannot switch target {self.target_name} off: {type(exc).__name__}: {exc}")
            return max(status or 0, 1)
        say(f"{self.target_name} switched off")
        return status

    def forward(self, signum):
        """A signal to the run goes to the monitor, which ends with its
        reports complete; before the monitor runs it ends the run. After the
        monitor the run is switching the target off, and ends next."""
        if self.monitor is None:
            raise SetupError(f"interrupted by {signal.Signals(signum).name} before cycle-monitor started")
        if self.monitor.poll() is None:
            self.monitor.send_signal(signum)


class _ForwardedSignals:
    """SIGINT, SIGTERM and SIGHUP go to the monitor while the run lasts (in
    the main thread only, where Python takes signals)."""

    SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

    def __init__(self, run):
        self.run = run
        self.saved = {}

    def __enter__(self):
        if threading.current_thread() is threading.main_thread():
            for signum in self.SIGNALS:
                self.saved[signum] = signal.signal(signum, lambda signum, _: self.run.forward(signum))
        return self

    def __exit__(self, *_):
        for signum, handler in self.saved.items():
            signal.signal(signum, handler)
