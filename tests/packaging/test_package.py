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

# What a lab host runs and reads, by package and where it goes.
EXPECTED_FILES = {
    "reboot-stress": {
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
        "usr/share/man/man1/cycle-monitor.1.gz",
        "usr/share/man/man1/qemu-boot.1.gz",
        "usr/share/man/man1/reboot-stress-labgrid.1.gz",
        "usr/share/bash-completion/completions/cycle-monitor",
        "usr/share/bash-completion/completions/qemu-boot",
        "usr/lib/systemd/system/cycle-monitor@.service",
        "usr/share/doc/reboot-stress/copyright",
        "usr/share/doc/reboot-stress/changelog.gz",
        "usr/share/doc/reboot-stress/examples/board.conf",
    },
    "reboot-stress-data": {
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
        "usr/share/doc/reboot-stress-data/copyright",
        "usr/share/doc/reboot-stress-data/changelog.gz",
    },
}
INSTALL_DOC = pathlib.Path(__file__).resolve().parents[2] / "docs" / "install.md"


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=120, check=False, **kwargs)


def version_of(program):
    result = run([program, "--version"])
    assert result.returncode == 0 and not result.stderr, result
    name, version = result.stdout.split()
    return version


def package_files():
    """The packages built, by name."""
    debs = sorted((WORK / "out").glob("*.deb"))
    by_name = {control_fields(deb)["Package"]: deb for deb in debs}
    assert len(debs) == 2 and set(by_name) == set(EXPECTED_FILES), debs
    return by_name


def packaged_files(deb):
    """The files of a package (dpkg-deb -c), folders left out."""
    result = run(["dpkg-deb", "-c", str(deb)])
    assert result.returncode == 0, result
    files = set()
    for line in result.stdout.splitlines():
        mode, *_, path = line.split(None, 5)
        if not mode.startswith("d"):
            files.add(path.removeprefix("./").split(" -> ")[0])
    return files


def doc_table(header):
    """The rows of the table of docs/install.md under `header` ("| package | where | what |"),
    each a list of its cells."""
    lines = INSTALL_DOC.read_text().splitlines()
    at = lines.index(header)
    rows = []
    for line in lines[at + 2:]:
        if not line.startswith("|"):
            break
        rows.append([cell.strip() for cell in line.strip("|").split(" | ")])
    assert rows, header
    return rows


def quoted(cell):
    """The `names` of a table cell."""
    return re.findall(r"`([^`]+)`", cell)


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
    def test_names_versions_and_fields(self):
        debs = package_files()
        version = version_of(os.environ["CYCLE_MONITOR"])
        host = run(["dpkg", "--print-architecture"]).stdout.strip()
        # The programs are the host's; the image and the lab files serve any host.
        for name, architecture in [("reboot-stress", host), ("reboot-stress-data", "all")]:
            with self.subTest(package=name):
                deb = debs[name]
                self.assertEqual(deb.name, f"{name}_{version}_{architecture}.deb")
                fields = control_fields(deb)
                self.assertEqual(fields["Version"], version)
                self.assertEqual(fields["Architecture"], architecture)
                # Nothing of the build: compilers, -dev packages, test tools.
                for relation in ["Depends", "Recommends"]:
                    for needed in relation_names(fields.get(relation, "")):
                        self.assertFalse(needed.endswith("-dev") or needed in {"clang", "cmake", "chromium"}, needed)
        tools, data = control_fields(debs["reboot-stress"]), control_fields(debs["reboot-stress-data"])
        # dpkg-shlibdeps found the libraries the programs link ...
        depends = relation_names(tools["Depends"])
        self.assertTrue({"libc6", "libstdc++6", "libtelnet2"} <= depends, depends)
        # ... the image of the same version is recommended ...
        self.assertEqual(tools["Recommends"], f"reboot-stress-data (= {version})")
        # ... and what they only run is suggested: QEMU's recommends are its
        # GUI stack, which a lab of real boards never needs.
        run_only = {"qemu-system-x86", "ovmf", "python3", "python3-labgrid"}
        self.assertTrue(run_only <= relation_names(tools["Suggests"]))
        self.assertFalse(run_only & (depends | relation_names(tools["Recommends"])))
        # The data package needs nothing installed; render.py's Python is suggested.
        self.assertNotIn("Depends", data)
        self.assertNotIn("Recommends", data)
        self.assertTrue({"python3-jinja2", "lava-common"} <= relation_names(data["Suggests"]))

    def test_lintian_finds_no_errors(self):
        for name, deb in package_files().items():
            with self.subTest(package=name):
                result = run(["lintian", "--fail-on", "error", "--display-info", "--pedantic", str(deb)])
                report = result.stdout + result.stderr
                self.assertEqual(result.returncode, 0, report)
                self.assertNotIn("\nE: ", "\n" + result.stdout, report)

    def test_contents(self):
        for name, deb in package_files().items():
            with self.subTest(package=name):
                self.assertEqual(packaged_files(deb), EXPECTED_FILES[name])
        # Both unpacked into one root, as a host installs them.
        installed = {str(path.relative_to(ROOT)) for path in ROOT.rglob("*") if not path.is_dir()}
        self.assertEqual(installed, set().union(*EXPECTED_FILES.values()))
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

    def test_install_doc_gives_the_packages_relations(self):
        # docs/install.md's table of the packages: each relation as the
        # package has it (names; versions are dpkg-shlibdeps' and the build's).
        debs = package_files()
        rows = doc_table("| package | Architecture | Depends | Recommends | Suggests |")
        self.assertEqual([quoted(row[0]) for row in rows], [[name] for name in sorted(debs)])
        for row in rows:
            fields = control_fields(debs[quoted(row[0])[0]])
            with self.subTest(package=row[0]):
                self.assertEqual(quoted(row[1]), [fields["Architecture"]])
                for cell, relation in zip(row[2:], ["Depends", "Recommends", "Suggests"]):
                    self.assertEqual(set(quoted(cell)), relation_names(fields.get(relation, "")), relation)

    def test_install_doc_gives_where_each_file_goes(self):
        # docs/install.md's table of files: every file of a package lies in a
        # folder of that package's rows (the deepest that holds it), and
        # every row's folder holds some file of its package.
        rows = doc_table("| package | where | what |")
        places = [(quoted(row[0])[0], quoted(row[1])[0].strip("/")) for row in rows]
        self.assertEqual({package for package, _ in places}, set(EXPECTED_FILES))
        used = set()
        for package, files in EXPECTED_FILES.items():
            for path in files:
                holding = [(len(where), where, owner) for owner, where in places if path.startswith(where + "/")]
                with self.subTest(file=path):
                    self.assertTrue(holding, "in no row's folder")
                    _, where, owner = max(holding)
                    self.assertEqual(owner, package, f"in {where}, a row of {owner}")
                    used.add((owner, where))
        self.assertEqual(set(places) - used, set(), "rows with no file")
        # The programs named in the /usr/bin row are the package's.
        programs = next(row for row in rows if quoted(row[1]) == ["/usr/bin/"])
        self.assertEqual({name for name in quoted(programs[2]) if not name.startswith("python3")},
                         {path.split("/")[-1] for path in EXPECTED_FILES["reboot-stress"]
                          if path.startswith("usr/bin/")})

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
                # Its examples boot the image the packages installed beside it.
                images = set(re.findall(r"(\S*reboot-stress\.img)", result.stdout))
                self.assertEqual(images, {str(ROOT / "usr/share/reboot-stress/reboot-stress.img")})
                self.assertTrue(all(pathlib.Path(image).is_file() for image in images))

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
