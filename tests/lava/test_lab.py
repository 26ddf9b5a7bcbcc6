"""A real LAVA lab on this machine (tools/lava/lava-lab): PostgreSQL,
lava-server and a lava-worker run the QEMU job of tools/lava/jobs on the
image the build made. One lab runs two jobs at once on two QEMU devices: the
2-cycle job must come back Complete with each cycle's prompts passed, and a
job whose stop pattern never appears must come back with its stop failed,
while its cycle passed. cycle-monitor's report of each job, made from the
log the server keeps, must count its cycles and give each a boot time. Then
no process of the lab may be left.

LAVA_LAB_IMAGE names the disk image, LAVA_LAB_DIR the lab's work folder,
LAVA_LAB_MONITOR the cycle-monitor program."""

import json
import os
import pathlib
import socket
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
LAB = ROOT / "tools" / "lava" / "lava-lab"
IMAGE = pathlib.Path(os.environ.get("LAVA_LAB_IMAGE", ROOT / "build" / "reboot-stress.img"))
WORK = pathlib.Path(os.environ.get("LAVA_LAB_DIR", ROOT / "build" / "tests" / "lava" / "lab"))
MONITOR = pathlib.Path(os.environ.get("LAVA_LAB_MONITOR", ROOT / "build" / "cycle-monitor"))
WRONG_STOP = "reboot-stress never prints this stop line"


def lab_leftovers(work):
    """What is left of the lab: processes in the sessions of its services
    (lava-run and gunicorn rename themselves, so their command lines do not
    tell), processes whose command line names the lab's folder or that have
    the unpacked LAVA in their environment (QEMU, which lava-run starts in a
    session of its own), and its ports still taking connections."""
    run = work / "run"
    sessions = {int(line.split()[1]) for line in (run / "services").read_text().splitlines()}
    assert {"postgres", "server", "scheduler", "publisher", "worker"} <= {
        line.split()[0] for line in (run / "services").read_text().splitlines()}
    # This test and what started it name the folder too.
    ours, pid = set(), os.getpid()
    while pid > 1 and pid not in ours:
        ours.add(pid)
        pid = int(pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[1])
    left = []
    for proc in pathlib.Path("/proc").iterdir():
        if not proc.name.isdigit() or int(proc.name) in ours:
            continue
        try:
            session = int((proc / "stat").read_text().rsplit(")", 1)[1].split()[3])
            cmdline = (proc / "cmdline").read_bytes().replace(b"\0", b" ")
            environ = (proc / "environ").read_bytes()
        except (OSError, ValueError, IndexError):
            continue
        if (session in sessions or str(work).encode() in cmdline
                or str(work / "lava" / "root").encode() in environ):
            left.append(f"{proc.name}: {cmdline.decode(errors='replace').strip()}")
    for line in (run / "ports").read_text().splitlines():
        name, port = line.split()
        with socket.socket() as sock:
            sock.settimeout(5)
            if sock.connect_ex(("127.0.0.1", int(port))) == 0:
                left.append(f"{name} still takes connections on port {port}")
    return left


@pytest.fixture(scope="module")
def lab():
    assert IMAGE.is_file(), f"no disk image at {IMAGE} (build the reboot_stress_image target)"
    WORK.mkdir(parents=True, exist_ok=True)
    with open(WORK / "lava-lab.out", "w", encoding="utf-8") as out:
        result = subprocess.run(
            [str(LAB), "--devices", "2", "--monitor", str(MONITOR), str(IMAGE), str(WORK),
             "--job", "complete", "cycles=2",
             "--job", "wrong-stop", "cycles=1", "cycle_minutes=1", "stop_minutes=1",
             f"stop_pattern={WRONG_STOP}"],
            stdout=out, stderr=subprocess.STDOUT, timeout=1500, check=False)
    output = (WORK / "lava-lab.out").read_text(encoding="utf-8")
    print(output)
    return result.returncode, output


def job_results(name):
    path = WORK / "run" / "jobs" / name / "results.json"
    assert path.is_file(), f"the lab left no results for job {name}"
    return json.loads(path.read_text(encoding="utf-8"))


def cases_of(results, definition):
    return [(c["case"], c["result"]) for c in results["cases"] if c["definition"] == definition]


def test_the_two_cycle_job_completes_with_each_cycle_passed(lab):
    _, output = lab
    results = job_results("complete")
    assert results["health"] == "Complete", output
    assert results["faults"] == []
    for n in (1, 2):
        assert cases_of(results, f"cycle-{n}") == [(p, "pass") for p in ("5", "4", "3", "2")]
    assert cases_of(results, "0_stop") == [("reset", "pass"), ("countdown", "pass"), ("esc", "pass")]
    assert ("job", "pass") in cases_of(results, "lava")
    # The raw log as the server keeps it, for cycle-monitor's report.
    log = pathlib.Path(results["log"]).read_text(encoding="utf-8")
    assert log.startswith("- {") and '"msg": "Job finished correctly"' in log
    assert '"case": "2", "definition": "cycle-2"' in log


def test_a_wrong_stop_pattern_fails_the_stop_and_only_the_stop(lab):
    _, output = lab
    results = job_results("wrong-stop")
    assert results["health"] == "Incomplete", output
    assert cases_of(results, "cycle-1") == [(p, "pass") for p in ("5", "4", "3", "2")]
    steps = dict(cases_of(results, "0_stop"))
    assert steps["reset"] == "pass" and steps["countdown"] == "pass"
    assert steps["esc"] == "fail"
    assert "stop step esc: fail" in results["faults"]
    assert "the stop was not confirmed (no passing */stop result)" in results["faults"]
    assert not [f for f in results["faults"] if "cycle-" in f or "monitor" in f]


def job_report(name):
    path = WORK / "run" / "jobs" / name / "report.json"
    assert path.is_file(), f"the lab left no report for job {name}"
    return json.loads(path.read_text(encoding="utf-8"))


# Each job's report from the server's log: its whole countdowns as resets and
# the one ESC stopped, every one with its boot time, under its device's name.
# The wrong stop line fails LAVA's check of the stop, not the report's stop:
# the machine was back in its firmware and kept quiet, which is the monitor's
# stop. But a job whose result is not pass never passes, and the report says
# what LAVA said.
@pytest.mark.parametrize("name,cycles", [("complete", 2), ("wrong-stop", 1)])
def test_each_jobs_report_counts_its_cycles_each_with_a_boot_time(lab, name, cycles):
    _, output = lab
    report = job_report(name)
    assert [c["outcome"] for c in report["cycles"]] == ["reset"] * cycles + ["stopped"], output
    for cycle in report["cycles"]:
        assert isinstance(cycle["boot_time_s"], (int, float)) and 0 < cycle["boot_time_s"] < 120, cycle
    assert report["summary"]["resets"] == cycles
    assert report["summary"]["stop"] == {"requested": True, "attempted": True, "confirmed": True}
    assert report["summary"]["passed"] is (name == "complete")
    if name != "complete":
        assert "the LAVA job did not pass" in report["summary"]["end"], report["summary"]["end"]
    assert report["console"]["kind"] == "lava-log"
    assert report["name"] in ("qemu-ovmf-01", "qemu-ovmf-02")
    assert report["started_at"] is not None
    for kind in ("csv", "xml", "html"):
        assert (WORK / "run" / "jobs" / name / f"report.{kind}").is_file()
    total = cycles + 1
    assert (f"on {report['name']}, summary: {total} cycles, {cycles} reset{'s' if cycles > 1 else ''}, "
            f"1 stopped, 0 hangs, 0 anomalies") in output


def test_the_lab_reports_the_failed_job_and_stops_everything(lab):
    status, output = lab
    # One job failed, so the lab did; the other passed.
    assert status == 1, output
    assert "lava-lab: FAILED" in output
    assert "job 1: Complete" in output or "job 2: Complete" in output
    assert "lava-lab: stopped the lab" in output
    assert lab_leftovers(WORK) == []


def test_bad_input_is_refused_with_one_line_before_any_service_starts(tmp_path):
    work = tmp_path / "work"
    cases = [
        ([str(tmp_path / "missing.img"), str(work)], "no disk image at"),
        ([str(IMAGE), str(work), "cycles=2"], "comes before any --job NAME"),
        ([str(IMAGE), str(work), "--job", "Bad Name"], "--job wants a name"),
        ([str(IMAGE), str(work), "--job", "a", "--job", "a"], "job a named twice"),
        (["--devices", "0", str(IMAGE), str(work)], "--devices wants 1 to 9"),
        ([str(IMAGE)], "usage:"),
        (["--monitor", str(tmp_path), str(IMAGE), str(work)], "no cycle-monitor at"),
        (["--monitor", str(tmp_path / "no-monitor"), str(IMAGE), str(work)], "no cycle-monitor at"),
        # A value the job template refuses (render.py's line), before the lab.
        ([str(IMAGE), str(work), "--job", "a", "cycles=two"], "cycles must be a whole number"),
    ]
    for args, message in cases:
        monitor = [] if args[0] == "--monitor" else ["--monitor", str(MONITOR)]
        result = subprocess.run([str(LAB), *monitor, *args], capture_output=True, text=True,
                                timeout=60, check=False)
        assert result.returncode == 2, (args, result.stdout, result.stderr)
        assert message in result.stderr and len(result.stderr.splitlines()) == 1, (args, result.stderr)
        assert result.stdout == "", args
        assert not (work / "run" / "services").exists(), args
