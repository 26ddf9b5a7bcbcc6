"""The QEMU example as docs/lab.md shows it: the command block after the
mark below is run as written, in a directory laid out like the source tree
(tools/ and build/ side by side), and must end passed with cycle-monitor's
report of the two cycles it asks for. labgrid's QEMUDriver boots the image;
its console reaches cycle-monitor through the runner's relay.
Environment: BUILD_DIR (the build tree, with the image)."""

import json
import os
import pathlib
import re
import subprocess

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
