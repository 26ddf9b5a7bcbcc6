"""tools/lava/patch-lava.py, the adjustments the lab makes to an unpacked
LAVA: on a tree holding each row's text it applies every row, a second run
changes nothing, and a tree where one text is missing (another LAVA version)
fails loudly, naming that row, and changes no file at all."""

import os
import pathlib
import subprocess

import pytest

from reboot_stress_lava import patch_lava  # tools/lava, on PYTHONPATH

PATCHER = pathlib.Path(__file__).resolve().parents[2] / "tools" / "lava" / "patch-lava.py"
ROWS = patch_lava.ROWS


def run(root):
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run(["/usr/bin/python3", str(PATCHER), str(root)],
                          capture_output=True, text=True, env=env, timeout=60, check=False)


def make_tree(root, skip_row=None):
    """A tree with each file holding its rows' old texts between lines of its
    own, as LAVA's files do; the row numbered skip_row has its text changed."""
    files = {}
    for number, (name, old, _, _) in enumerate(ROWS, 1):
        text = old.replace("/", "/changed/", 1) if number == skip_row else old
        files.setdefault(name, []).append(text)
    for name, texts in files.items():
        path = root / patch_lava.PACKAGES / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("# before\n" + "\n# between\n".join(texts) + "\n# after\n", encoding="utf-8")
    return {path: path.read_text(encoding="utf-8")
            for path in (root / patch_lava.PACKAGES).rglob("*.py")}


def test_every_row_is_applied_once(tmp_path):
    make_tree(tmp_path)
    result = run(tmp_path)
    assert result.returncode == 0, result.stderr
    for name, old, new, _ in ROWS:
        text = (tmp_path / patch_lava.PACKAGES / name).read_text(encoding="utf-8")
        assert new in text and old not in text, name
        assert text.startswith("# before\n") and text.endswith("# after\n")
    before = {p: p.read_text() for p in tmp_path.rglob("*.py")}
    again = run(tmp_path)
    assert again.returncode == 0, again.stderr
    assert {p: p.read_text() for p in tmp_path.rglob("*.py")} == before


@pytest.mark.parametrize("row", range(1, len(ROWS) + 1))
def test_a_missing_text_fails_naming_its_row_and_changes_nothing(tmp_path, row):
    original = make_tree(tmp_path, skip_row=row)
    result = run(tmp_path)
    assert result.returncode == 1
    assert f"row {row} ({ROWS[row - 1][0]}" in result.stderr
    assert "not found" in result.stderr
    assert {p: p.read_text(encoding="utf-8") for p in original} == original


def test_a_text_found_twice_is_refused(tmp_path):
    make_tree(tmp_path)
    name, old, _, _ = ROWS[0]
    path = tmp_path / patch_lava.PACKAGES / name
    path.write_text(path.read_text() + old + "\n")
    result = run(tmp_path)
    assert result.returncode == 1
    assert "row 1 (" in result.stderr and "more than once" in result.stderr


def test_a_folder_without_lava_is_bad_input(tmp_path):
    result = run(tmp_path)
    assert result.returncode == 2
    assert "no unpacked LAVA" in result.stderr and len(result.stderr.splitlines()) == 1


def test_the_adjusted_constants_point_under_the_tree(tmp_path):
    """The constants the dispatcher and worker use for their state resolve to
    the tree's own var/lib/lava, wherever the tree lies."""
    make_tree(tmp_path)
    assert run(tmp_path).returncode == 0
    constants = tmp_path / patch_lava.PACKAGES / "lava_common" / "constants.py"
    values = {}
    exec(compile(constants.read_text(), str(constants), "exec"), {"__file__": str(constants)}, values)
    assert values["DISPATCHER_DOWNLOAD_DIR"] == str(tmp_path.resolve() / "var/lib/lava/dispatcher/tmp")
    assert values["WORKER_DIR"] == str(tmp_path.resolve() / "var/lib/lava/dispatcher/worker")
