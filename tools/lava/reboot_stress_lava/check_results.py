"""Checks the log of a reboot-stress job run by LAVA's dispatcher (lava-run).

  check-results.py LOG --cycles N

LOG is lava-run's standard output: one YAML mapping per line, the results
among them. The job passes when LAVA finished it, each monitor cycle-1 ..
cycle-N recorded every prompt but the last (of the countdown of
app/countdown_contract.h) once each, in order, and passed (it ends at the
last prompt), and the stop steps passed: the reset, the first prompt of the
next countdown, and ESC followed by the stop line with no reset before it.
Prints one line per finding; exits 0 when all hold, 1 when one does not,
2 for bad input.
"""

import sys

import yaml

from . import countdown_contract
from .command_line import OneLineParser

try:
    Loader = yaml.CSafeLoader
except AttributeError:
    Loader = yaml.SafeLoader

STOP_STEPS = ["reset", "countdown", "esc"]


def read_results(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as handle:
            lines = handle.readlines()
    except OSError as exc:
        raise SystemExit(f"check-results.py: cannot read {path}: {exc.strerror}") from exc
    results = []
    for number, line in enumerate(lines, 1):
        if '"results"' not in line:
            continue
        try:
            entry = yaml.load(line, Loader=Loader)
        except yaml.YAMLError as exc:
            raise SystemExit(f"check-results.py: {path}:{number} is not a log entry") from exc
        if isinstance(entry, dict) and entry.get("lvl") == "results" and isinstance(entry.get("msg"), dict):
            results.append(entry["msg"])
    return results


def check(results, cycles, countdown):
    """The findings that fail the run, as lines; empty when it passed."""
    # The monitors' test cases: every prompt but the last, which ends them.
    prompts = [str(n) for n in countdown.prompts[:-1]]
    faults = []
    by_definition = {}
    for result in results:
        by_definition.setdefault(result.get("definition"), []).append(result)
    lava = {r.get("case"): r.get("result") for r in by_definition.get("lava", [])}

    if lava.get("job") != "pass":
        faults.append(f"LAVA did not finish the job (lava/job: {lava.get('job', 'missing')})")
    for n in range(1, cycles + 1):
        cases = by_definition.get(f"cycle-{n}", [])
        seen = [r.get("case") for r in cases]
        if seen != prompts:
            faults.append(f"cycle-{n}: prompts {' '.join(seen) or 'none'} recorded, wanted {' '.join(prompts)}")
        failed = [r.get("case") for r in cases if r.get("result") != "pass"]
        if failed:
            faults.append(f"cycle-{n}: {' '.join(failed)} did not pass")
    extra = sorted(d for d in by_definition if d and d.startswith("cycle-")
                   and not (d[6:].isdigit() and 1 <= int(d[6:]) <= cycles))
    if extra:
        faults.append(f"monitors not asked for: {' '.join(extra)}")
    # A monitor that times out waiting for its end leaves the action passed
    # but its status failed.
    monitor = [r for r in by_definition.get("lava", []) if r.get("case") == "lava-test-monitor"]
    if cycles and not (monitor and monitor[-1].get("result") == "pass"
                       and (monitor[-1].get("extra") or {}).get("status") == "passed"):
        faults.append("the monitors did not pass (lava/lava-test-monitor)")

    stop = [d for d in by_definition if d and d.endswith("_stop")]
    steps = {r.get("case"): r.get("result") for d in stop for r in by_definition[d]}
    for step in STOP_STEPS:
        if steps.get(step) != "pass":
            faults.append(f"stop step {step}: {steps.get(step, 'missing')}")
    if not any(lava.get(d) == "pass" for d in stop):
        faults.append("the stop was not confirmed (no passing */stop result)")
    return faults


def passed_line(cycles, countdown):
    """What a passed job is, in the countdown's own numbers."""
    return (f"ok: {cycles} whole countdowns (prompts {countdown.first} to {countdown.last}, each ended by a "
            f"reset), then ESC stopped the cycle and the firmware's stop line appeared; job complete")


def main(argv):
    parser = OneLineParser(description="Check the log of a reboot-stress job run by lava-run.")
    parser.add_argument("log")
    parser.add_argument("--cycles", type=int, required=True)
    args = parser.parse_args(argv)
    if args.cycles < 0:
        print("check-results.py: --cycles must be 0 or more", file=sys.stderr)
        return 2
    try:
        countdown = countdown_contract.read()
        results = read_results(args.log)
    except countdown_contract.ContractError as exc:
        print(f"check-results.py: {exc}", file=sys.stderr)
        return 2
    except SystemExit as exc:
        print(exc, file=sys.stderr)
        return 2
    faults = check(results, args.cycles, countdown)
    for fault in faults:
        print(f"FAIL {fault}")
    if faults:
        return 1
    print(passed_line(args.cycles, countdown))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
