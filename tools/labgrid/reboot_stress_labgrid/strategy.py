"""The labgrid strategy of a reboot-stress target: power off, power on, and a
run of reboot cycles watched by cycle-monitor.

The strategy reads nothing on the console itself: cycle-monitor recognises
the countdowns, times the boots, decides hangs and stops the cycle, so a lab
on labgrid gets the same counts, rules and reports as one that runs the
monitor alone.
"""

import enum

import attr

from labgrid.driver import QEMUDriver
from labgrid.factory import target_factory
from labgrid.step import step
from labgrid.strategy import Strategy, StrategyError

from . import monitor_run, qemu_guard


class Status(enum.Enum):
    unknown = 0
    off = 1
    on = 2


@attr.s(eq=False)
class RebootStressStrategy(Strategy):
    """Binds the target's power driver and, if it has one, its console driver
    (QEMUDriver, SerialDriver, ...). Without a console driver the target's
    one serial port resource is the console."""

    bindings = {"power": "PowerProtocol", "console": {"ConsoleProtocol", None}}

    status = attr.ib(default=Status.unknown)

    # A step each, so labgrid's step reporter and logs show the power changes
    # among the target's other steps.
    @step(args=["status"])
    def transition(self, status, *, step):  # pylint: disable=redefined-outer-name
        if not isinstance(status, Status):
            try:
                status = Status[status]
            except KeyError as exc:
                raise StrategyError(f"no state {status!r}: off or on") from exc
        if status == Status.unknown:
            raise StrategyError("can not transition to unknown")
        if status == self.status:
            step.skip("nothing to do")
            return
        self._activate_power()
        # A switch that fails may have half happened (a relay that clicked,
        # a command that failed after it): the state is not known until one
        # succeeds, so the next switch off really runs.
        self.status = Status.unknown
        if status == Status.off:
            self.power.off()
        else:
            self.power.on()
        self.status = status

    def _activate_power(self):
        self.target.activate(self.power)
        # QEMUDriver's QEMU would outlive a process killed outright.
        if isinstance(self.power, QEMUDriver):
            qemu_guard.guard(self.power)

    def force(self, status):
        self.status = Status[status] if not isinstance(status, Status) else status

    @step()
    def power_cycle(self):
        """Switches the target off and on through its power driver, as the
        driver's own cycle() does (with its delay, or its cycle command)."""
        self._activate_power()
        self.status = Status.unknown
        self.power.cycle()
        self.status = Status.on

    def off_delay(self):
        """Seconds a target stays off between off and on: the power driver's
        own delay where it has one (ExternalPowerDriver, PDUDaemonDriver)."""
        delay = getattr(self.power, "delay", 0.0)
        return delay if isinstance(delay, (int, float)) and delay > 0 else 0.0

    def run_cycles(self, monitor_options, *, cycle_monitor=None):
        """Switches the target off, hands its console to cycle-monitor with
        `monitor_options` (its report and run options: --cycles, --json, ...),
        switches the target on, waits for the monitor's end and switches the
        target off. A power cycle through the target's power driver is the
        monitor's --on-hang recovery. Returns the monitor's exit status (0
        passed, 1 failed, 2 setup); raises SetupError before anything runs
        when the options, the console or the monitor are not usable."""
        return monitor_run.MonitorRun(self, list(monitor_options), cycle_monitor=cycle_monitor).run()


# An environment may import this module more than once; labgrid refuses a
# second registration of the same name.
if "RebootStressStrategy" not in target_factory.drivers:
    target_factory.reg_driver(RebootStressStrategy)
