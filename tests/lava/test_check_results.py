"""check-results.py on the results of a real lava-run of the QEMU job
(fixtures/lava-run-qemu-2-cycles.log: 2 cycles, then ESC) and on copies of
it with one fault each."""

import os
import pathlib
import subprocess

import pytest

HERE = pathlib.Path(__file__).resolve().parent
CHECK = HERE.parents[1] / "tools" / "lava" / "check-results.py"
REAL_LOG = (HERE / "fixtures" / "lava-run-qemu-2-cycles.log").read_text()


def check(log_text, tmp_path, *args):
    log = tmp_path / "lava-run.log"
    log.write_text(log_text)
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run(["/usr/bin/python3", str(CHECK), str(log), *args],
                          capture_output=True, text=True, env=env, timeout=60, check=False)


def without(case, definition):
    return "".join(line for line in REAL_LOG.splitlines(True)
                   if f'"case": "{case}", "definition": "{definition}"' not in line)


def test_the_real_run_passes(tmp_path):
    result = check(REAL_LOG, tmp_path, "--cycles", "2")
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.startswith("ok: 2 whole countdowns")


FAULTS = [
    ("a prompt missing", without("3", "cycle-2"), "2", "cycle-2: prompts 5 4 2 recorded"),
    ("a prompt twice", REAL_LOG.replace('"case": "4", "definition": "cycle-1", "extra": {"test_case_id": "4"}',
                                        '"case": "5", "definition": "cycle-1", "extra": {"test_case_id": "5"}'),
     "2", "cycle-1: prompts 5 5 3 2 recorded"),
    ("fewer cycles than asked", REAL_LOG, "3", "cycle-3: prompts none recorded"),
    ("more cycles than asked", REAL_LOG, "1", "monitors not asked for: cycle-2"),
    ("the job incomplete", REAL_LOG.replace('{"case": "job", "definition": "lava", "result": "pass"}',
                                            '{"case": "job", "definition": "lava", "result": "fail"}'),
     "2", "LAVA did not finish the job"),
    ("ESC reset instead of stopping", without("esc", "0_stop").replace(
        '"case": "0_stop", "definition": "lava", "duration": "8.27", "result": "pass"',
        '"case": "0_stop", "definition": "lava", "duration": "8.27", "result": "fail"'),
     "2", "stop step esc: missing"),
    ("monitors timed out", REAL_LOG.replace('"status": "passed"}, "level": "3.1"', '"status": "failed"}, "level": "3.1"'),
     "2", "the monitors did not pass"),
    ("an empty log", "", "0", "LAVA did not finish the job"),
]


@pytest.mark.parametrize("log,cycles,words", [f[1:] for f in FAULTS], ids=[f[0] for f in FAULTS])
def test_a_fault_fails_the_check_and_is_named(log, cycles, words, tmp_path):
    assert log != REAL_LOG or cycles != "2"
    result = check(log, tmp_path, "--cycles", cycles)
    assert result.returncode == 1
    assert words in result.stdout, result.stdout


@pytest.mark.parametrize("args,words", [
    ([], "the following arguments are required: --cycles"),
    (["--cycles", "-1"], "--cycles must be 0 or more"),
    (["--cycles", "two"], "invalid int value"),
])
def test_bad_input_gets_one_line_and_status_2(args, words, tmp_path):
    result = check(REAL_LOG, tmp_path, *args)
    assert result.returncode == 2
    assert words in result.stderr and len(result.stderr.strip().splitlines()) == 1, result.stderr


def test_a_missing_log_is_bad_input(tmp_path):
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    result = subprocess.run(["/usr/bin/python3", str(CHECK), str(tmp_path / "none.log"), "--cycles", "1"],
                            capture_output=True, text=True, env=env, timeout=60, check=False)
    assert result.returncode == 2 and "cannot read" in result.stderr
