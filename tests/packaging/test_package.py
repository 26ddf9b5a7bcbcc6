"""The Debian package as a lab host gets it: its name and fields, lintian's
verdict, what it installs, and the installed programs run from an unpacked
copy (build-package.sh made both, in PACKAGE_WORK/out and PACKAGE_WORK/root).

Environment: PACKAGE_WORK, CYCLE_MONITOR and QEMU_BOOT (the build tree's
programs), BUILD_DIR (for the image and the application), REPLAY_LOG (a saved
console log).
"""

import gzip
import json
import os
import re
import pathlib
import subprocess
import tempfile
import unittest

WORK = pathlib.Path(os.environ["PACKAGE_WORK"])
ROOT = WORK / "root"
BUILD_DIR = pathlib.Path(os.environ["BUILD_DIR"])
REPLAY_LOG = os.environ["REPLAY_LOG"]

# What a lab host runs and reads, by where it goes.
EXPECTED_FILES = {
    "usr/bin/cycle-monitor",
    "usr/bin/qemu-boot",
    "usr/bin/reboot-stress-labgrid",
    "usr/lib/python3/dist-packages/reboot_stress_labgrid/__init__.py",
    "usr/lib/python3/dist-packages/reboot_stress_labgrid/__main__.py",
    "usr/lib/python3/dist-packages/reboot_stress_labgrid/cli.py",
    "usr/lib/python3/dist-packages/reboot_stress_labgrid/console_handoff.py",
    "usr/lib/python3/dist-packages/reboot_stress_labgrid/console_relay.py",
    "usr/lib/python3/dist-packages/reboot_stress_labgrid/monitor_run.py",
    "usr/lib/python3/dist-packages/reboot_stress_labgrid/power_requests.py",
    "usr/lib/python3/dist-packages/reboot_stress_labgrid/qemu_guard.py",
    "usr/lib/python3/dist-packages/reboot_stress_labgrid/strategy.py",
    "usr/share/reboot-stress/labgrid/qemu.yaml",
    "usr/share/reboot-stress/labgrid/board-ser2net-pdudaemon.yaml",
    "usr/share/reboot-stress/labgrid/board-rfc2217-ipmitool.yaml",
    "usr/share/reboot-stress/reboot-stress.efi",
    "usr/share/reboot-stress/reboot-stress.img",
    "usr/share/reboot-stress/lava/render.py",
    "usr/share/reboot-stress/lava/reboot_stress_lava/__init__.py",
    "usr/share/reboot-stress/lava/reboot_stress_lava/command_line.py",
    "usr/share/reboot-stress/lava/reboot_stress_lava/countdown_contract.py",
    "usr/share/reboot-stress/lava/reboot_stress_lava/render.py",
    "usr/share/reboot-stress/app/countdown_contract.h",
    "usr/share/reboot-stress/lava/jobs/qemu.yaml.jinja2",
    "usr/share/reboot-stress/lava/jobs/board.yaml.jinja2",
    "usr/share/reboot-stress/lava/jobs/cycle-tests.inc.jinja2",
    "usr/share/reboot-stress/lava/jobs/values.inc.jinja2",
    "usr/share/reboot-stress/lava/devices/qemu-ovmf-01.jinja2",
    "usr/share/reboot-stress/lava/devices/uefi-board-01.jinja2",
    "usr/share/reboot-stress/lava/device-types/x86-64-uefi.jinja2",
    "usr/share/man/man1/cycle-monitor.1.gz",
    "usr/share/man/man1/qemu-boot.1.gz",
    "usr/share/man/man1/reboot-stress-labgrid.1.gz",
    "usr/share/bash-completion/completions/cycle-monitor",
    "usr/share/bash-completion/completions/qemu-boot",
    "usr/lib/systemd/system/cycle-monitor@.service",
    "usr/share/doc/reboot-stress/copyright",
    "usr/share/doc/reboot-stress/changelog.gz",
    "usr/share/doc/reboot-stress/examples/board.conf",
}


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=120, check=False, **kwargs)


def version_of(program):
    result = run([program, "--version"])
    assert result.returncode == 0 and not result.stderr, result
    name, version = result.stdout.split()
    return version


def package_file():
    debs = sorted((WORK / "out").glob("*.deb"))
    assert len(debs) == 1, debs
    return debs[0]


def control_fields(deb):
    fields, name = {}, None
    for line in run(["dpkg-deb", "--field", str(deb)]).stdout.splitlines():
        if line[:1].isspace() and name:
            fields[name] += "\n" + line
        else:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return fields


def relation_names(field):
    """The package names of a Depends-style field."""
    return {alternative.split("(")[0].strip() for part in field.split(",") for alternative in part.split("|")
            if alternative.strip()}


class PackageTest(unittest.TestCase):
    def test_name_version_and_fields(self):
        deb = package_file()
        version = version_of(os.environ["CYCLE_MONITOR"])
        architecture = run(["dpkg", "--print-architecture"]).stdout.strip()
        self.assertEqual(deb.name, f"reboot-stress_{version}_{architecture}.deb")
        fields = control_fields(deb)
        self.assertEqual(fields["Package"], "reboot-stress")
        self.assertEqual(fields["Version"], version)
        self.assertEqual(fields["Architecture"], architecture)
        # dpkg-shlibdeps found the libraries the programs link ...
        depends = relation_names(fields["Depends"])
        self.assertTrue({"libc6", "libstdc++6", "libtelnet2"} <= depends, depends)
        # ... and what they only run is recommended, never required.
        self.assertTrue({"qemu-system-x86", "ovmf"} <= relation_names(fields["Recommends"]))
        self.assertFalse({"qemu-system-x86", "ovmf", "python3", "python3-labgrid"} & depends)
        # Labs without labgrid need none of it.
        self.assertIn("python3-labgrid", relation_names(fields["Suggests"]))
        # Nothing of the build: compilers, -dev packages, test tools.
        for name in depends:
            self.assertFalse(name.endswith("-dev") or name in {"clang", "cmake", "chromium"}, name)

    def test_lintian_finds_no_errors(self):
        result = run(["lintian", "--fail-on", "error", "--display-info", "--pedantic", str(package_file())])
        report = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, report)
        self.assertNotIn("\nE: ", "\n" + result.stdout, report)

    def test_contents(self):
        installed = {str(path.relative_to(ROOT)) for path in ROOT.rglob("*") if not path.is_dir()}
        self.assertEqual(installed, EXPECTED_FILES)
        for program in ["cycle-monitor", "qemu-boot"]:
            with self.subTest(program=program):
                path = ROOT / "usr/bin" / program
                self.assertTrue(os.access(path, os.X_OK))
                described = run(["file", "-b", str(path)]).stdout
                self.assertIn("stripped", described)
                self.assertNotIn("not stripped", described)
                # The shipped build, not the sanitizer build the tests use.
                needed = run(["readelf", "-d", str(path)]).stdout
                self.assertNotIn("asan", needed)
                self.assertNotIn("ubsan", needed)
                self.assertIn("BIND_NOW", needed)
        for name in ["reboot-stress.efi", "reboot-stress.img"]:
            with self.subTest(file=name):
                self.assertEqual((ROOT / "usr/share/reboot-stress" / name).read_bytes(),
                                 (BUILD_DIR / name).read_bytes())
        self.assertTrue(os.access(ROOT / "usr/share/reboot-stress/lava/render.py", os.X_OK))
        self.assertTrue(os.access(ROOT / "usr/bin/reboot-stress-labgrid", os.X_OK))

    def test_installed_render_takes_the_countdown_without_the_sources(self):
        lava = ROOT / "usr/share/reboot-stress/lava"
        with tempfile.TemporaryDirectory() as scratch:
            job = pathlib.Path(scratch, "job.yaml")
            result = run(["/usr/bin/python3", str(lava / "render.py"), "job",
                          str(lava / "jobs/qemu.yaml.jinja2"), "--set", "image_url=file:///srv/disk.img",
                          "-o", str(job)], cwd=scratch)
            self.assertEqual(result.returncode, 0, result.stderr)
            header = (ROOT / "usr/share/reboot-stress/app/countdown_contract.h").read_text()
            head = re.search(r'kPromptHead\[\] = "([^"]*)"', header).group(1)
            self.assertIn(head.strip(), job.read_text())

    def test_installed_monitor_replays_like_the_build(self):
        outputs = {}
        for label, program in [("build", os.environ["CYCLE_MONITOR"]), ("installed", ROOT / "usr/bin/cycle-monitor")]:
            with tempfile.TemporaryDirectory() as scratch:
                report = pathlib.Path(scratch, "run.json")
                # Named from the scratch folder: the last lines say where it went.
                result = run([str(program), "--replay", REPLAY_LOG, "--json", report.name], cwd=scratch)
                self.assertEqual(result.returncode, 0, result.stderr)
                outputs[label] = (result.stdout, json.loads(report.read_text()))
        (build_lines, build_report), (installed_lines, installed_report) = outputs["build"], outputs["installed"]
        self.assertEqual(installed_lines, build_lines)
        self.assertIn("cycle 2: reset", installed_lines)
        # When each ran and the program's own path are theirs alone.
        for report in (build_report, installed_report):
            del report["started_at"]
            del report["command_line"]
        self.assertEqual(installed_report, build_report)
        self.assertEqual(installed_report["summary"]["cycles"], 2)

    def test_installed_programs_answer(self):
        for program in ["cycle-monitor", "qemu-boot"]:
            with self.subTest(program=program):
                installed = ROOT / "usr/bin" / program
                built = os.environ["CYCLE_MONITOR" if program == "cycle-monitor" else "QEMU_BOOT"]
                self.assertEqual(version_of(installed), version_of(built))
                result = run([str(installed), "--help"])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(f"Usage: {program}", result.stdout)
                self.assertIn("Exit status:", result.stdout)

    def test_unit_runs_the_installed_monitor(self):
        unit = (ROOT / "usr/lib/systemd/system/cycle-monitor@.service").read_text()
        exec_start = next(line for line in unit.splitlines() if line.startswith("ExecStart="))
        self.assertTrue(exec_start.startswith("ExecStart=/usr/bin/cycle-monitor "), exec_start)

    def test_changelog_is_debian_format(self):
        changelog = ROOT / "usr/share/doc/reboot-stress/changelog.gz"
        # gzip -n: no file name or time in the header.
        header = changelog.read_bytes()[:10]
        self.assertEqual(header[3] & 0x08, 0, "a file name in the gzip header")
        self.assertEqual(header[4:8], b"\0\0\0\0", "a time in the gzip header")
        with tempfile.NamedTemporaryFile("w", suffix=".changelog") as plain:
            plain.write(gzip.decompress(changelog.read_bytes()).decode())
            plain.flush()
            result = run(["dpkg-parsechangelog", "-l", plain.name, "-S", "Version"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.strip(), version_of(os.environ["CYCLE_MONITOR"]))

    def test_bash_completion_loads_from_the_installed_layout(self):
        # bash-completion looks a command's completion up by its name in
        # DIR/bash-completion/completions for each DIR of XDG_DATA_DIRS
        # (/usr/share on a host): the unpacked package's usr/share here.
        script = "source /usr/share/bash-completion/bash_completion; " + "; ".join(
            f"__load_completion {name} && complete -p {name}" for name in ["cycle-monitor", "qemu-boot"])
        env = dict(os.environ, XDG_DATA_DIRS=str(ROOT / "usr/share"), HOME=str(WORK),
                   BASH_COMPLETION_USER_DIR=str(WORK / "no-user-completions"))
        result = run(["bash", "--norc", "--noprofile", "-c", script], env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines(),
                         ["complete -F _cycle_monitor cycle-monitor", "complete -F _qemu_boot qemu-boot"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
