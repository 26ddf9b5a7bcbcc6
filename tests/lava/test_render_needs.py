"""render.py on a host that lacks one of the Debian packages it imports: one
line naming the package to install, exit status 2, never a traceback.

Each case runs Debian's python3 without its site folders (-S) over a folder
that holds every module of /usr/lib/python3/dist-packages but one, so the
module really is missing, as on a host without its package."""

import pathlib
import subprocess

import pytest

LAVA = pathlib.Path(__file__).resolve().parents[2] / "tools" / "lava"
DIST_PACKAGES = pathlib.Path("/usr/lib/python3/dist-packages")

MISSING = [
    # (module left out, the Debian package the line must name)
    ("jinja2", "python3-jinja2"),
    ("yaml", "python3-yaml"),
    ("voluptuous", "python3-voluptuous"),
    ("lava_common", "lava-common"),
]


def modules_but(tmp_path, left_out):
    """A folder of links to every module of dist-packages but `left_out`."""
    folder = tmp_path / "site"
    folder.mkdir()
    for entry in DIST_PACKAGES.iterdir():
        if entry.name.partition(".")[0] != left_out:
            (folder / entry.name).symlink_to(entry)
    return folder


def render(tmp_path, site, *args):
    return subprocess.run(["/usr/bin/python3", "-S", str(LAVA / "render.py"), *map(str, args)],
                          env={"PYTHONPATH": str(site), "PYTHONDONTWRITEBYTECODE": "1", "PATH": "/usr/bin:/bin"},
                          cwd=tmp_path, capture_output=True, text=True, timeout=60, check=False)


@pytest.mark.parametrize("module,package", MISSING, ids=[m[0] for m in MISSING])
def test_a_missing_module_is_one_line_naming_its_package(module, package, tmp_path):
    assert (DIST_PACKAGES / module).is_dir(), f"{package} must be installed for this test (tools/packages/lab.txt)"
    job = tmp_path / "job.yaml"
    result = render(tmp_path, modules_but(tmp_path, module), "job", LAVA / "jobs" / "qemu.yaml.jinja2",
                    "--set", "image_url=file:///srv/disk.img", "-o", job)
    assert result.returncode == 2, result
    assert result.stdout == ""
    lines = result.stderr.splitlines()
    assert len(lines) == 1, result.stderr
    assert lines[0].startswith("render.py: ") and package in lines[0] and module in lines[0], lines[0]
    assert not job.exists()


def test_with_every_module_it_renders(tmp_path):
    # The same run over every module renders: the cases above fail for the
    # module they leave out, not for the way they run.
    job = tmp_path / "job.yaml"
    result = render(tmp_path, modules_but(tmp_path, "none-left-out"), "job", LAVA / "jobs" / "qemu.yaml.jinja2",
                    "--set", "image_url=file:///srv/disk.img", "-o", job)
    assert result.returncode == 0, result.stderr
    assert "device_type: qemu" in job.read_text()
