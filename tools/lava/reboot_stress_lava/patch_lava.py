"""Adjusts an unpacked LAVA (lava-common, lava-server, lava-dispatcher of
Debian, unpacked by unpack-debs.sh) so that a lab runs from the build tree
without reading or writing the host's /etc/lava-server or /var/lib/lava.

  patch-lava.py ROOT

ROOT is the unpacked tree (its usr/lib/python3/dist-packages holds LAVA).
Each row below replaces one exact text that must occur once; a row whose text
is missing (another LAVA version) stops with exit 1 and names the row, so a
changed LAVA never runs half adjusted: then no file is changed. A row
already applied is left alone.
Exit 2 for bad input.
"""

import pathlib
import sys

PACKAGES = "usr/lib/python3/dist-packages"

# The unpacked tree stands in for / for LAVA's own state folders: the path is
# taken from where lava_common lies (ROOT/usr/lib/python3/dist-packages/
# lava_common/constants.py), so the tree can move and the text stays fixed.
UNDER_ROOT = 'str(__import__("pathlib").Path(__file__).resolve().parents[5] / "{}")'

# (file, exact old text, new text, why)
ROWS = [
    ("lava_common/constants.py",
     'DISPATCHER_DOWNLOAD_DIR = "/var/lib/lava/dispatcher/tmp"',
     "DISPATCHER_DOWNLOAD_DIR = " + UNDER_ROOT.format("var/lib/lava/dispatcher/tmp"),
     "lava-run keeps each job's downloads and temporary files in this fixed folder "
     "and the worker removes <it>/<job id> after each job; a dispatcher prefix cannot "
     "move it without also moving the worker's job folder onto it, and lava-run's "
     "clean-up then deletes the result the worker reports (the job ends Incomplete)"),
    ("lava_common/constants.py",
     'WORKER_DIR = "/var/lib/lava/dispatcher/worker"',
     "WORKER_DIR = " + UNDER_ROOT.format("var/lib/lava/dispatcher/worker"),
     "the worker removes <it>/tmp/<job id> after each job, whatever --worker-dir says "
     "(the path is fixed when lava_dispatcher.worker is imported)"),
    ("lava_server/files.py",
     '''        "dispatcher": [
            "/etc/lava-server/dispatcher.d/{name}/dispatcher.yaml",
            "/etc/lava-server/dispatcher.d/{name}.yaml",
        ],
        "env": [
            "/etc/lava-server/dispatcher.d/{name}/env.yaml",
            "/etc/lava-server/env.yaml",
        ],
        "env-dut": [
            "/etc/lava-server/dispatcher.d/{name}/env-dut.yaml",
            "/etc/lava-server/env-dut.yaml",''',
     '''        "dispatcher": [
            settings.DISPATCHER_CONFIG_PATH + "/{name}/dispatcher.yaml",
            settings.DISPATCHER_CONFIG_PATH + "/{name}.yaml",
        ],
        "env": [
            settings.DISPATCHER_CONFIG_PATH + "/{name}/env.yaml",
            str(Path(settings.DISPATCHER_CONFIG_PATH).parent / "env.yaml"),
        ],
        "env-dut": [
            settings.DISPATCHER_CONFIG_PATH + "/{name}/env-dut.yaml",
            str(Path(settings.DISPATCHER_CONFIG_PATH).parent / "env-dut.yaml"),''',
     "the worker's configuration and job environment come from fixed /etc/lava-server "
     "paths that the DISPATCHER_CONFIG_PATH setting does not move; a host's own LAVA "
     "configuration there (an env.yaml that purges the environment) would reach the lab"),
    ("lava_server/files.py",
     '''            # DEPRECATED since 2020.10
            "/etc/lava-server/env.dut.yaml",''',
     '''            # DEPRECATED since 2020.10
            str(Path(settings.DISPATCHER_CONFIG_PATH).parent / "env.dut.yaml"),''',
     "the same, for the old name of the device environment"),
    ("lava_scheduler_app/migrations/0027_device_dict_onto_filesystem.py",
     'dd_dir = "/etc/lava-server/dispatcher-config/devices"',
     'dd_dir = __import__("django.conf", fromlist=["settings"]).settings.DEVICES_PATH',
     "this migration runs on every new database and creates its folder under /etc "
     "when /etc/lava-server/dispatcher-config exists"),
]


def apply(root):
    """Applies every row, or none when one fails; returns the failures as
    lines (empty when all hold)."""
    texts = {}
    failures = []
    for number, (name, old, new, why) in enumerate(ROWS, 1):
        path = root / PACKAGES / name
        label = f"row {number} ({name}: {why.split(';')[0]})"
        if path not in texts:
            try:
                texts[path] = path.read_text(encoding="utf-8")
            except OSError as exc:
                failures.append(f"{label}: cannot read {path}: {exc.strerror}")
                continue
        text = texts[path]
        if text.count(old) == 1:
            texts[path] = text.replace(old, new)
        elif not (old not in text and new in text):
            found = "found more than once" if old in text else "not found"
            failures.append(f"{label}: the text to replace is {found} in {path}")
    if not failures:
        for path, text in texts.items():
            if path.read_text(encoding="utf-8") != text:
                path.write_text(text, encoding="utf-8")
    return failures


def main(argv):
    if len(argv) != 1 or argv[0].startswith("-"):
        print("usage: patch-lava.py ROOT", file=sys.stderr)
        return 2
    root = pathlib.Path(argv[0])
    if not (root / PACKAGES).is_dir():
        print(f"patch-lava.py: no unpacked LAVA at {root} (no {PACKAGES})", file=sys.stderr)
        return 2
    failures = apply(root)
    for line in failures:
        print(f"patch-lava.py: {line}", file=sys.stderr)
    if failures:
        print("patch-lava.py: this LAVA differs from the one these adjustments were made for; "
              "review tools/lava/patch-lava.py against it", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
