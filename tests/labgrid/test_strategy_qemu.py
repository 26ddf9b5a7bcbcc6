"""The strategy as a labgrid user's test gets it: pytest --lg-env with the
QEMU example (which loads the module by name), labgrid's own `strategy`
fixture, and one cycle run through it in the test's process.
Environment: CYCLE_MONITOR (the built monitor), PYTHONPATH (tools/labgrid)."""

import json
import os


def test_strategy_runs_the_cycle_through_cycle_monitor(strategy, tmp_path):
    assert type(strategy).__name__ == "RebootStressStrategy"
    report = tmp_path / "run.json"
    status = strategy.run_cycles(["--cycles", "1", "--json", str(report), "--log-dir", str(tmp_path / "logs")],
                                 cycle_monitor=os.environ["CYCLE_MONITOR"])
    assert status == 0
    summary = json.loads(report.read_text())["summary"]
    assert (summary["resets"], summary["stopped"], summary["passed"]) == (1, 1, True)
    assert (tmp_path / "logs/console.log").stat().st_size > 0
    assert strategy.status.name == "off"
