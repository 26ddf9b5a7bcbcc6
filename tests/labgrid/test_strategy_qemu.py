"""The strategy as a labgrid user's test gets it: pytest --lg-env with the
QEMU example (which loads the module by name), labgrid's own `strategy`
fixture, and runs through it in the test's process: one cycle; and a guest
that never starts, which cycle-monitor calls a hang and recovers through
QEMUDriver's power cycle, after which the relayed console counts again.
Environment: CYCLE_MONITOR (the built monitor), PYTHONPATH (tools/labgrid)."""

import json
import os

# No prompt this long after power-on is a hang: a boot here takes about 8 s.
HANG_TIMEOUT = 30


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


def test_a_guest_that_never_runs_is_recovered_by_restarting_qemu(strategy, tmp_path, monkeypatch):
    qemu = strategy.power
    switched_on = []
    original_on = qemu.on

    def on_but_first_paused():
        original_on()
        switched_on.append(qemu._child.pid)  # pylint: disable=protected-access
        if len(switched_on) == 1:
            qemu.monitor_command("stop")  # the first guest never runs: a hang

    monkeypatch.setattr(qemu, "on", on_but_first_paused)
    report, logs = tmp_path / "run.json", tmp_path / "logs"
    status = strategy.run_cycles(["--cycles", "2", "--hang-timeout", str(HANG_TIMEOUT), "--json", str(report),
                                  "--log-dir", str(logs)], cycle_monitor=os.environ["CYCLE_MONITOR"])
    assert status == 1  # a hang fails the run, recovered or not
    document = json.loads(report.read_text())
    # --cycles 2 counts whole cycles: the recovered hang is not one of them.
    assert [cycle["outcome"] for cycle in document["cycles"]] == ["hang", "reset", "reset", "stopped"]
    assert document["cycles"][1]["prompts"] == [5, 4, 3, 2, 1]
    assert document["summary"]["stop"] == {"requested": True, "attempted": True, "confirmed": True}
    recovery = (logs / "cycle-000001-recovery.log").read_text()
    assert recovery.startswith("ok: power cycled through QEMUDriver of target main"), recovery
    # A second QEMU, whose console the relay carried on with.
    assert len(switched_on) == 2 and switched_on[0] != switched_on[1]
    assert strategy.status.name == "off"
