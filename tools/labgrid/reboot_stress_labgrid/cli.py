"""reboot-stress-labgrid: runs the reboot cycle on a labgrid target and lets
cycle-monitor count it; `power-cycle` is its hang recovery."""

import argparse
import os
import sys
import time

from labgrid import Environment
from labgrid.driver import QEMUDriver
from labgrid.exceptions import NoDriverFoundError

from . import power_requests
from .monitor_run import SetupError
from .strategy import RebootStressStrategy

PROGRAM = "reboot-stress-labgrid"

DESCRIPTION = """\
Runs reboot-stress on the target of a labgrid environment: switches it off,
starts cycle-monitor on its console, switches it on, and switches it off again
when the monitor ends. Every option not listed here goes to cycle-monitor
(--cycles, --duration, --hang-timeout, --stop-timeout, --json, --csv, --junit,
--html, --log-dir): see cycle-monitor --help. The console comes from the
environment (a NetworkSerialPort is --tcp or --telnet, a local serial port
--serial, QEMUDriver and other console drivers are relayed on a loopback
port), and a hang is recovered by a power cycle through the environment's
power driver (cycle-monitor's --on-hang runs `power-cycle --run`)."""

EPILOG = """\
Examples:
  reboot-stress-labgrid --env /usr/share/reboot-stress/labgrid/qemu.yaml --cycles 2 --json run.json
  reboot-stress-labgrid --env board.yaml --cycles 1000 --hang-timeout 300 --junit run.xml --log-dir logs
  reboot-stress-labgrid power-cycle --env board.yaml

Exit status: cycle-monitor's (0 passed, 1 failed), 1 also when the target
could not be switched off at the end, 2 for usage and setup errors."""

POWER_CYCLE_DESCRIPTION = """\
Switches a labgrid target off and on through its environment's power driver
(--env), or asks a running reboot-stress-labgrid to (--run, the recovery it
gives cycle-monitor's --on-hang)."""


class OneLineParser(argparse.ArgumentParser):
    """Bad usage is one line and exit status 2."""

    def error(self, message):
        self.exit(2, f"{self.prog}: {message}\n")


def run_parser():
    parser = OneLineParser(prog=PROGRAM, allow_abbrev=False, description=DESCRIPTION, epilog=EPILOG,
                           formatter_class=argparse.RawDescriptionHelpFormatter,
                           usage=f"{PROGRAM} --env ENV [--target NAME] [--cycle-monitor PROGRAM] "
                                 f"[CYCLE-MONITOR OPTION]...\n       {PROGRAM} power-cycle --help")
    parser.add_argument("--env", required=True, metavar="ENV", help="the labgrid environment file")
    parser.add_argument("--target", default="main", metavar="NAME", help="the target in it (default main)")
    parser.add_argument("--cycle-monitor", metavar="PROGRAM",
                        help="the cycle-monitor to run (default: the one on PATH)")
    return parser


def power_cycle_parser():
    parser = OneLineParser(prog=f"{PROGRAM} power-cycle", allow_abbrev=False, description=POWER_CYCLE_DESCRIPTION)
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--env", metavar="ENV", help="the labgrid environment file")
    where.add_argument("--run", metavar="SOCKET", help="the socket of a running reboot-stress-labgrid")
    parser.add_argument("--target", default="main", metavar="NAME", help="the target in ENV (default main)")
    return parser


def describe(exc):
    text = getattr(exc, "msg", None) or str(exc) or type(exc).__name__
    return " ".join(str(text).split())


def load_strategy(env_path, target_name):
    """The target's RebootStressStrategy: the environment's own, or one made
    for it when the environment names none."""
    if not os.path.isfile(env_path):
        raise SetupError(f"no environment file {env_path}")
    try:
        env = Environment(env_path)
        target = env.get_target(target_name)
    except Exception as exc:  # pylint: disable=broad-except
        # labgrid raises many kinds for a bad file; each is a setup error.
        raise SetupError(f"{env_path}: {describe(exc)}") from exc
    if target is None:
        raise SetupError(f"{env_path} has no target {target_name}")
    # labgrid takes relative image paths from the environment file's folder,
    # not from the current one: say so before QEMU fails on a missing file.
    for name, path in env.config.get_images().items():
        if not os.path.exists(path):
            raise SetupError(f"{env_path}: image {name} is {path}, which does not exist "
                             f"(a relative path is taken from the environment file's folder)")
    try:
        return target.get_driver(RebootStressStrategy, activate=False)
    except NoDriverFoundError:
        pass
    try:
        return RebootStressStrategy(target, "reboot-stress")
    except Exception as exc:  # pylint: disable=broad-except
        raise SetupError(f"{env_path}: target {target_name}: {describe(exc)}") from exc


def run(argv):
    args, monitor_options = run_parser().parse_known_args(argv)
    strategy = load_strategy(args.env, args.target)
    return strategy.run_cycles(monitor_options, cycle_monitor=args.cycle_monitor)


def power_cycle(argv):
    args = power_cycle_parser().parse_args(argv)
    if args.run:
        return power_requests.ask(args.run)
    strategy = load_strategy(args.env, args.target)
    if isinstance(strategy.power, QEMUDriver):
        raise SetupError(f"{args.env}: the QEMU of QEMUDriver lives in the process that switched it on; "
                         f"a power cycle from outside cannot reach it (reboot-stress-labgrid recovers its own)")
    name = type(strategy.power).__name__
    started = time.monotonic()
    try:
        strategy.power_cycle()
    except Exception as exc:  # pylint: disable=broad-except
        print(f"{PROGRAM}: the power cycle through {name} failed: {type(exc).__name__}: {describe(exc)}",
              file=sys.stderr)
        return 1
    print(f"ok: power cycled through {name} of target {args.target} in {time.monotonic() - started:.1f} s")
    return 0


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    try:
        if argv[:1] == ["power-cycle"]:
            return power_cycle(argv[1:])
        return run(argv)
    except SetupError as exc:
        print(f"{PROGRAM}: {exc}", file=sys.stderr)
        return 2
