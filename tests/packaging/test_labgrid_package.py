"""The labgrid part of the package as a lab host gets it, from the unpacked
copy (PACKAGE_WORK/root) and nothing of the source tree: the module imports
from the package's dist-packages and registers the strategy; the installed
program finds it without PYTHONPATH; and the command docs/lab.md gives for
the packaged QEMU example, run as written with /usr/ read as the unpacked
copy's usr/ and its bin/ first on PATH, boots the packaged image through the
packaged example and counts two cycles with the packaged cycle-monitor.

Environment: PACKAGE_WORK (build-package.sh's directory).
"""

import json
import os
import pathlib
import re
import subprocess
import tempfile
import unittest

WORK = pathlib.Path(os.environ["PACKAGE_WORK"])
ROOT = WORK / "root"
DIST_PACKAGES = ROOT / "usr/lib/python3/dist-packages"
PROGRAM = ROOT / "usr/bin/reboot-stress-labgrid"
LAB_DOC = pathlib.Path(__file__).resolve().parents[2] / "docs/lab.md"
MARK = "<!-- run by tests/packaging/test_labgrid_package.py, in the unpacked package -->"
# Two cycles and the stop without KVM: about a minute.
RUN_TIMEOUT = 600


def run(command, timeout=120, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout, check=False, **kwargs)


def clean_environment(**extra):
    """This host's environment without a PYTHONPATH that could lead to the
    source tree."""
    env = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    env.update(extra)
    return env


def documented_command():
    text = LAB_DOC.read_text()
    assert text.count(MARK) == 1, f"docs/lab.md must hold the mark {MARK} once"
    block = re.match(r"\s*```sh\n(.*?)```", text.split(MARK, 1)[1], re.S)
    assert block, "the mark must come right before a ```sh block"
    return block.group(1)


class LabgridPackageTest(unittest.TestCase):
    def test_module_imports_from_the_package(self):
        probe = ("import reboot_stress_labgrid\n"
                 "from labgrid.factory import target_factory\n"
                 "print(reboot_stress_labgrid.__file__)\n"
                 "print(target_factory.drivers['RebootStressStrategy'].__module__)\n")
        with tempfile.TemporaryDirectory() as scratch:
            result = run(["/usr/bin/python3", "-c", probe], cwd=scratch,
                         env=clean_environment(PYTHONPATH=str(DIST_PACKAGES), PYTHONDONTWRITEBYTECODE="1"))
        self.assertEqual(result.returncode, 0, result.stderr)
        module_file, strategy_module = result.stdout.split()
        self.assertEqual(pathlib.Path(module_file), DIST_PACKAGES / "reboot_stress_labgrid/__init__.py")
        self.assertEqual(strategy_module, "reboot_stress_labgrid.strategy")

    def test_installed_program_finds_its_module(self):
        with tempfile.TemporaryDirectory() as scratch:
            result = run([str(PROGRAM), "--help"], cwd=scratch, env=clean_environment(PYTHONDONTWRITEBYTECODE="1"))
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertTrue(result.stdout.startswith("usage: reboot-stress-labgrid --env ENV"), result.stdout)
            # What it runs as cycle-monitor's --on-hang finds the module too.
            asked = run(["/usr/bin/python3", "-c",
                         "import os, sys, runpy; sys.argv = [sys.argv[0], 'power-cycle', '--run', 'nowhere'];"
                         f"sys.path.insert(0, {str(DIST_PACKAGES)!r}); runpy.run_module('reboot_stress_labgrid')"],
                        cwd=scratch, env=clean_environment(PYTHONDONTWRITEBYTECODE="1"))
        self.assertEqual(asked.returncode, 1, asked.stderr)
        self.assertTrue(asked.stdout.startswith("error: no run answers at nowhere"), asked.stdout)

    def test_documented_qemu_command_runs_from_the_package(self):
        command = documented_command()
        self.assertIn("/usr/share/reboot-stress/labgrid/qemu.yaml", command)
        self.assertIn("--cycles 2", command)
        self.assertIn("--json run.json", command)
        unpacked = command.replace("/usr/", f"{ROOT}/usr/")
        env = clean_environment(PATH=f"{ROOT}/usr/bin:{os.environ['PATH']}", PYTHONDONTWRITEBYTECODE="1")
        with tempfile.TemporaryDirectory() as scratch:
            result = run(["bash", "-euo", "pipefail", "-c", unpacked], timeout=RUN_TIMEOUT, cwd=scratch, env=env)
            transcript = result.stdout + result.stderr
            self.assertEqual(result.returncode, 0, transcript)
            report = json.loads(pathlib.Path(scratch, "run.json").read_text())
        # The packaged monitor, found on PATH, did the counting.
        self.assertIn(f"labgrid: {ROOT}/usr/bin/cycle-monitor --tcp 127.0.0.1:", transcript)
        self.assertEqual([cycle["outcome"] for cycle in report["cycles"]], ["reset", "reset", "stopped"], transcript)
        self.assertEqual(report["summary"]["stop"], {"requested": True, "attempted": True, "confirmed": True})
        self.assertTrue(report["summary"]["passed"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
