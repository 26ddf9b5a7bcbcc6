"""The QEMU example as docs/lab.md shows it: the command block after the
mark below is run as written, in a directory laid out like the source tree
(tools/ and build/ side by side), and must end passed with cycle-monitor's
report of the two cycles it asks for. labgrid's QEMUDriver boots the image;
its console reaches cycle-monitor through the runner's relay. A runner
killed outright takes QEMU and the monitor with it.
Environment: BUILD_DIR (the build tree, with the image)."""

import json
import os
import pathlib
import re
import signal
import subprocess
import time

from lab_processes import left_behind

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parents[1]
MARK = "<!-- run as written by tests/labgrid/test_runner_qemu.py -->"
# Two cycles and the stop without KVM: about a minute; margin for a busy host.
RUN_TIMEOUT = 600


def documented_block():
    text = (SOURCE / "docs/lab.md").read_text()
    assert text.count(MARK) == 1, f"docs/lab.md must hold the mark {MARK} once"
    block = re.match(r"\s*```sh\n(.*?)```", text.split(MARK, 1)[1], re.S)
    assert block, "the mark must come right before a ```sh block"
    return block.group(1)


def test_documented_qemu_run_counts_two_cycles(tmp_path):
    block = documented_block()
    # What this test checks is what the block promises.
    assert "--cycles 2" in block and "--json run.json" in block, block
    (tmp_path / "tools").symlink_to(SOURCE / "tools")
    (tmp_path / "build").symlink_to(pathlib.Path(os.environ["BUILD_DIR"]).resolve())
    result = subprocess.run(["bash", "-euo", "pipefail", "-c", block], cwd=tmp_path, capture_output=True,
                            text=True, timeout=RUN_TIMEOUT, check=False)
    print(result.stdout, result.stderr)  # shown when the test fails
    assert result.returncode == 0
    assert "console QEMUDriver, relayed on 127.0.0.1:" in result.stdout
    assert result.stdout.rstrip().endswith("labgrid: main switched off")

    report = json.loads((tmp_path / "run.json").read_text())
    assert report["cycles_wanted"] == 2
    assert report["source"].startswith("tcp 127.0.0.1:")
    cycles = report["cycles"]
    assert [cycle["outcome"] for cycle in cycles] == ["reset", "reset", "stopped"]
    assert all(cycle["prompts"] == [5, 4, 3, 2, 1] for cycle in cycles[:2])
    # The monitor watched from before power-on, but only QEMU knows when
    # that was: the first boot is untimed, the second timed.
    assert cycles[0]["boot_time_s"] is None and 0 < cycles[1]["boot_time_s"] < 120
    summary = report["summary"]
    assert (summary["resets"], summary["hangs"], summary["anomalies"]) == (2, 0, 0)
    assert summary["stop"] == {"requested": True, "attempted": True, "confirmed": True}
    assert summary["passed"] is True
    # QEMU ended with the run.
    assert left_behind(str(tmp_path)) == []


def descendants(pid):
    """The processes below `pid`, as {pid: command line}."""
    parents = {}
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                parents[int(entry.name)] = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
    found, todo = {}, [pid]
    while todo:
        parent = todo.pop()
        for child, its_parent in parents.items():
            if its_parent == parent and child not in found:
                try:
                    found[child] = (pathlib.Path("/proc") / str(child) / "cmdline").read_bytes().replace(b"\0", b" ")
                except OSError:
                    continue
                todo.append(child)
    return found


def alive(pid, cmdline):
    """Whether `pid` still runs the command it ran (not a zombie, not reused)."""
    try:
        state = (pathlib.Path("/proc") / str(pid) / "stat").read_text().rsplit(")", 1)[1].split()[0]
        return state != "Z" and (pathlib.Path("/proc") / str(pid) / "cmdline").read_bytes().replace(b"\0", b" ") == cmdline
    except OSError:
        return False


def test_qemu_and_the_monitor_end_with_a_killed_runner(tmp_path):
    build = pathlib.Path(os.environ["BUILD_DIR"]).resolve()
    runner = subprocess.Popen([str(SOURCE / "tools/labgrid/reboot-stress-labgrid"), "--env",
                               str(build / "labgrid/qemu.yaml"), "--cycle-monitor", str(build / "cycle-monitor"),
                               "--cycles", "50", "--json", "run.json"],
                              cwd=tmp_path, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    below = {}
    try:
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            below = descendants(runner.pid)
            if any(b"qemu-system" in line.split(b" ")[0] for line in below.values()) and \
                    any(b"cycle-monitor" in line.split(b" ")[0] for line in below.values()):
                break
            time.sleep(0.2)
        assert any(b"qemu-system" in line.split(b" ")[0] for line in below.values()), below
        runner.kill()
        runner.wait(30)
        deadline = time.monotonic() + 15
        while any(alive(pid, line) for pid, line in below.items()) and time.monotonic() < deadline:
            time.sleep(0.2)
        assert [line for pid, line in below.items() if alive(pid, line)] == []
    finally:
        if runner.poll() is None:
            runner.kill()
            runner.wait()
        for pid, line in below.items():  # what a failure left: not for the next test
            if alive(pid, line):
                os.kill(pid, signal.SIGKILL)
