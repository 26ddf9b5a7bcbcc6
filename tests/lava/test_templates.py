"""The LAVA files of tools/lava: every job template renders into a job that
LAVA's own schema accepts (lava_common, strict, as lava-server checks a
submission), every device dictionary renders with lava-server's device-type
templates into a valid device that offers what its jobs use, the patterns do
what the jobs need on real console lines, and broken inputs are refused."""

import os
import pathlib
import re
import shutil
import subprocess

import pytest
import yaml

from reboot_stress_lava import countdown_contract  # tools/lava, on PYTHONPATH

ROOT = pathlib.Path(__file__).resolve().parents[2]

LAVA = ROOT / "tools" / "lava"
RENDER = LAVA / "render.py"
JOBS = sorted((LAVA / "jobs").glob("*.yaml.jinja2"))
DEVICES = sorted((LAVA / "devices").glob("*.jinja2"))
SERVER_TYPES = os.environ.get("LAVA_DEVICE_TYPES", "")
TYPE_DIRS = [str(LAVA / "device-types"), SERVER_TYPES]
IMAGE_URL = "https://artifacts.example/reboot-stress/reboot-stress.img"

# Real console lines of the image on QEMU with ovmf (escape sequences kept).
BOOT_LINE = 'BdsDxe: loading Boot0002 "UEFI Misc Device" from PciRoot(0x0)/Pci(0x4,0x0)'
CONSOLE = {
    "dvd": '\x1b[2J\x1b[01;01HBdsDxe: failed to load Boot0001 "UEFI QEMU DVD-ROM QM00003 " '
           'from PciRoot(0x0)/Pci(0x1,0x1)/Ata(Secondary,Master,0x0): Not Found',
    "boot": BOOT_LINE,
    "start": 'BdsDxe: starting Boot0002 "UEFI Misc Device" from PciRoot(0x0)/Pci(0x4,0x0)',
    "uiapp": 'BdsDxe: loading Boot0000 "UiApp" from Fv(7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1)',
    "menu": "\x1b[23;03H^v=Move Highlight       \x1b[22;03H   \x1b[23;27H<Enter>=Select Entry      ",
}
COUNTDOWN = countdown_contract.read()


def run(*args, render=RENDER):
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run(["/usr/bin/python3", str(render), *map(str, args)],
                          capture_output=True, text=True, env=env, timeout=60, check=False)


def render_job(template, tmp_path, render=RENDER, **values):
    out = tmp_path / (template.name.replace(".jinja2", "") + f"-{values.get('cycles', 'default')}")
    sets = [a for k, v in {"image_url": IMAGE_URL, **values}.items() for a in ("--set", f"{k}={v}")]
    result = run("job", template, *sets, "-o", out, render=render)
    assert result.returncode == 0, result.stderr
    return out, yaml.safe_load(out.read_text())


def device_type_of(dictionary):
    return re.search(r"extends '([^']+)\.jinja2'", dictionary.read_text()).group(1)


def test_the_lab_files_are_all_there():
    assert {p.name for p in JOBS} >= {"qemu.yaml.jinja2", "board.yaml.jinja2"}
    assert {device_type_of(d) for d in DEVICES} >= {"qemu", "x86-64-uefi"}
    assert pathlib.Path(SERVER_TYPES, "qemu.jinja2").is_file(), \
        f"lava-server's device-type templates are missing at {SERVER_TYPES!r}"


def actions(job, kind):
    return [a[kind] for a in job["actions"] if kind in a]


@pytest.mark.parametrize("cycles", [0, 1, 3])
@pytest.mark.parametrize("template", JOBS, ids=lambda p: p.name)
def test_job_counts_every_cycle_then_types_esc(template, cycles, tmp_path):
    _, job = render_job(template, tmp_path, cycles=cycles)
    tests = actions(job, "test")
    monitors = [m for t in tests for m in t.get("monitors", [])]
    assert [m["name"] for m in monitors] == [f"cycle-{n}" for n in range(1, cycles + 1)]
    interactive = [s for t in tests for s in t.get("interactive", [])]
    assert len(interactive) == 1 and tests[-1].get("interactive"), "the stop must come last"
    steps = {step["name"]: step for step in interactive[0]["script"]}
    assert list(steps) == ["reset", "countdown", "esc"]
    assert steps["esc"]["command"].encode() == COUNTDOWN.esc
    # The stop line is awaited as the prompt; a reset after ESC fails the job.
    assert steps["esc"]["failures"][0]["exception"] == "TestError"
    reset = steps["reset"]["successes"][0]["message"]
    assert steps["esc"]["failures"][0]["message"] == reset
    assert all(m["start"] == reset for m in monitors)
    assert [d["images"]["disk"]["url"] for d in actions(job, "deploy")] == [IMAGE_URL]


@pytest.mark.parametrize("template", JOBS, ids=lambda p: p.name)
def test_job_metadata_says_the_cycles_and_the_firmware_given(template, tmp_path):
    # cycle-monitor --lava-job reads both back into the reports.
    _, job = render_job(template, tmp_path, cycles=3)
    assert job["metadata"] == {"reboot-stress.cycles": 3}
    _, job = render_job(template, tmp_path, cycles=4, firmware="1.4.2: rc1")
    assert job["metadata"] == {"reboot-stress.cycles": 4, "firmware": "1.4.2: rc1"}


def expect_patterns_follow_the_countdown(job, countdown):
    """The job's prompt patterns on the prompts of `countdown`, as the
    console shows them: every prompt but the last is a test case that
    passes, the last ends the monitor, and the stop waits for the first.
    Prompts with other numbers, or with another text, match nothing."""
    monitor = actions(job, "test")[0]["monitors"][0]
    stop = actions(job, "test")[-1]["interactive"][0]
    prompt = re.compile(monitor["pattern"])
    end = re.compile(monitor["end"])
    first = re.compile(stop["script"][1]["successes"][0]["message"])
    for n in countdown.prompts:
        line = countdown.line(n).decode()
        match = prompt.search(line)
        if n != countdown.last:
            assert match and match["test_case_id"] == str(n), line
            assert monitor["fixupdict"][match["result"]] == "pass"
            assert not end.search(line)
        else:
            assert not match and end.search(line), line
        assert bool(first.search(line)) == (n == countdown.first), line
    outside = [countdown.first + 1, countdown.last - 1, 10 * countdown.first + countdown.last]
    changed = [countdown.prompt(countdown.first).replace(countdown.tail, countdown.tail[:-1] + "!"),
               countdown.prompt(countdown.first).replace(countdown.head, countdown.head.lower())]
    for line in [countdown.prompt(n) for n in outside] + changed:
        assert not prompt.search(line) and not end.search(line) and not first.search(line), line


def test_qemu_job_patterns_on_real_console_lines(tmp_path):
    _, job = render_job(LAVA / "jobs" / "qemu.yaml.jinja2", tmp_path, cycles=1)
    monitor = actions(job, "test")[0]["monitors"][0]
    stop = actions(job, "test")[1]["interactive"][0]
    reset = re.compile(monitor["start"])
    stop_line = re.compile(stop["prompts"][0])

    assert [k for k, line in CONSOLE.items() if reset.search(line)] == ["boot"]
    assert [k for k, line in CONSOLE.items() if stop_line.search(line)] == ["menu"]
    expect_patterns_follow_the_countdown(job, COUNTDOWN)
    for line in CONSOLE.values():
        assert not re.search(monitor["pattern"], line) and not re.search(monitor["end"], line)


def copy_of_the_tools(tmp_path, header_text):
    """render.py and what it reads, in a tree of their own whose countdown
    header says `header_text`."""
    (tmp_path / "app").mkdir()
    (tmp_path / "app" / "countdown_contract.h").write_text(header_text)
    shutil.copytree(LAVA, tmp_path / "tools" / "lava")
    return tmp_path / "tools" / "lava"


def test_job_patterns_take_a_changed_countdown(tmp_path):
    # Other words (with characters a regular expression would read as its
    # own, and a quote YAML would), other numbers: the jobs follow.
    header = countdown_contract.HEADER.read_text()
    for old, new in ((COUNTDOWN.head, "Hit [ESC] within "), (COUNTDOWN.tail, " s (that's it) or the board resets."),
                     (f"kFirstPromptSeconds = {COUNTDOWN.first};", "kFirstPromptSeconds = 12;"),
                     (f"kLastPromptSeconds = {COUNTDOWN.last};", "kLastPromptSeconds = 3;")):
        assert header.count(old) == 1, old
        header = header.replace(old, new)
    lava = copy_of_the_tools(tmp_path, header)
    changed = countdown_contract.read(tmp_path / "app" / "countdown_contract.h")
    assert (changed.head, changed.first, changed.last) == ("Hit [ESC] within ", 12, 3)
    for template in JOBS:
        _, job = render_job(lava / "jobs" / template.name, tmp_path, render=lava / "render.py", cycles=1)
        expect_patterns_follow_the_countdown(job, changed)
        # The application's prompts of today no longer count.
        monitor = actions(job, "test")[0]["monitors"][0]
        assert not any(re.search(monitor["pattern"], COUNTDOWN.prompt(n)) for n in COUNTDOWN.prompts)


def test_a_header_without_the_countdown_is_refused_in_one_line(tmp_path):
    header = countdown_contract.HEADER.read_text().replace("kPromptTail[] =", "kPromptEnd[] =")
    lava = copy_of_the_tools(tmp_path, header)
    out = tmp_path / "job.yaml"
    result = run("job", lava / "jobs" / "qemu.yaml.jinja2", "--set", f"image_url={IMAGE_URL}", "-o", out,
                 render=lava / "render.py")
    assert result.returncode == 2
    assert "no kPromptTail" in result.stderr and len(result.stderr.strip().splitlines()) == 1, result.stderr
    assert not out.exists()


def test_board_job_takes_the_boards_patterns(tmp_path):
    _, job = render_job(LAVA / "jobs" / "board.yaml.jinja2", tmp_path, cycles=1,
                        reset_pattern="Version 2.22.1282 Copyright", stop_pattern="Boot Manager Menu")
    monitor = actions(job, "test")[0]["monitors"][0]
    stop = actions(job, "test")[1]["interactive"][0]
    assert monitor["start"] == "Version 2.22.1282 Copyright"
    assert stop["prompts"] == ["Boot Manager Menu"]
    assert actions(job, "deploy")[0]["to"] == "flasher"
    assert actions(job, "boot")[0]["method"] == "minimal"


@pytest.mark.parametrize("template", JOBS, ids=lambda p: p.name)
@pytest.mark.parametrize("dictionary", DEVICES, ids=lambda p: p.name)
def test_device_renders_valid_for_the_jobs_of_its_type(dictionary, template, tmp_path):
    job_file, job = render_job(template, tmp_path)
    result = run("device", dictionary, *[a for d in TYPE_DIRS for a in ("--device-types", d)],
                 "--job", job_file)
    if job["device_type"] != device_type_of(dictionary):
        assert result.returncode == 2 and "is for device type" in result.stderr
        return
    assert result.returncode == 0, result.stderr
    device = yaml.safe_load(result.stdout)
    if job["device_type"] == "qemu":
        qemu = device["actions"]["boot"]["methods"]["qemu"]["parameters"]
        assert qemu["command"] == "qemu-system-x86_64"  # from the job's arch
        assert "-bios /usr/share/ovmf/OVMF.fd" in qemu["extra"]
        assert "-enable-kvm" not in qemu["options"]
    else:
        commands = device["commands"]
        assert commands["connect"].startswith("telnet ")
        for name, verb in (("power_on", "on"), ("power_off", "off"), ("hard_reset", "reboot")):
            assert commands[name].startswith("pduclient ") and commands[name].endswith(f"--command {verb}")
        flasher = device["actions"]["deploy"]["methods"]["flasher"]["commands"]
        assert any("{DISK}" in command for command in flasher)


URL = {"image_url": IMAGE_URL}
BROKEN_JOBS = [
    # (what, file of tools/lava/jobs changed, text replaced, by, values, words of the one-line error)
    ("no image url", "qemu.yaml.jinja2", "", "", {}, "image_url is needed"),
    ("cycles not a number", "qemu.yaml.jinja2", "", "", {**URL, "cycles": "many"},
     "cycles must be a whole number"),
    ("negative cycles", "qemu.yaml.jinja2", "", "", {**URL, "cycles": "-1"}, "cycles must be a whole number"),
    ("Jinja2 syntax", "cycle-tests.inc.jinja2", "{% endfor %}", "", URL, "is broken"),
    ("YAML syntax", "qemu.yaml.jinja2", "priority: medium", "priority: [medium", URL, "not valid YAML"),
    ("monitor name LAVA refuses", "cycle-tests.inc.jinja2", "name: cycle-{{ n }}", "name: cycle {{ n }}", URL,
     "not a valid LAVA job"),
    ("unknown key in an interactive step", "cycle-tests.inc.jinja2", "wait_for_prompt: false",
     "wait_for_prompts: false", URL, "not a valid LAVA job"),
    ("ESC step with an unknown exception", "cycle-tests.inc.jinja2", "exception: TestError",
     "exception: StopError", URL, "not a valid LAVA job"),
    ("action timeout over the job's", "qemu.yaml.jinja2", "action: {minutes: 5}", "action: {minutes: 500}", URL,
     "timeout is larger than job timeout"),
    ("no job timeout", "qemu.yaml.jinja2", "  job: {minutes:", "  jobb: {minutes:", URL, "not a valid LAVA job"),
]


@pytest.mark.parametrize("changed,old,new,values,words", [c[1:] for c in BROKEN_JOBS],
                         ids=[c[0] for c in BROKEN_JOBS])
def test_a_broken_job_template_is_refused_in_one_line(changed, old, new, values, words, tmp_path):
    for source in (LAVA / "jobs").glob("*.jinja2"):
        text = source.read_text()
        if source.name == changed and old:
            assert old in text, f"the case no longer applies to {changed}"
            text = text.replace(old, new, 1)
        (tmp_path / source.name).write_text(text)
    out = tmp_path / "job.yaml"
    result = run("job", tmp_path / "qemu.yaml.jinja2",
                 *[a for k, v in values.items() for a in ("--set", f"{k}={v}")], "-o", out)
    assert result.returncode == 2
    assert words in result.stderr and len(result.stderr.strip().splitlines()) == 1, result.stderr
    assert not out.exists()


BOARD = (LAVA / "devices" / "uefi-board-01.jinja2").read_text()
BROKEN_DEVICES = [
    ("unknown device type", BOARD.replace("'x86-64-uefi.jinja2'", "'x86-64-uefl.jinja2'"), "does not render"),
    ("Jinja2 syntax", BOARD.replace("{% set connection_command", "{% sett connection_command"), "does not render"),
    ("a command that is not text", BOARD.replace("{% set connection_command = 'telnet localhost 7001' %}",
                                                 "{% set connection_command = {'telnet': 7001} %}"),
     "not a valid LAVA device"),
    ("no flasher for a job that deploys with one",
     re.sub(r"{% set flasher_deploy_commands = \[.*?\] %}", "", BOARD, flags=re.S), "offers no deploy method"),
]


@pytest.mark.parametrize("text,words", [c[1:] for c in BROKEN_DEVICES], ids=[c[0] for c in BROKEN_DEVICES])
def test_a_broken_device_dictionary_is_refused_in_one_line(text, words, tmp_path):
    job_file, _ = render_job(LAVA / "jobs" / "board.yaml.jinja2", tmp_path)
    dictionary = tmp_path / "board-02.jinja2"
    dictionary.write_text(text)
    result = run("device", dictionary, *[a for d in TYPE_DIRS for a in ("--device-types", d)], "--job", job_file)
    assert result.returncode == 2
    assert words in result.stderr and len(result.stderr.strip().splitlines()) == 1, result.stderr


def test_render_never_writes_over_an_input(tmp_path):
    template = tmp_path / "qemu.yaml.jinja2"
    for source in (LAVA / "jobs").glob("*.jinja2"):
        (tmp_path / source.name).write_text(source.read_text())
    before = template.read_text()
    result = run("job", template, "--set", f"image_url={IMAGE_URL}", "-o", template)
    assert result.returncode == 2 and "refusing to write over the input" in result.stderr
    assert template.read_text() == before


@pytest.mark.parametrize("args,words", [
    (["job"], "the following arguments are required"),
    (["job", "/nonexistent/job.yaml.jinja2"], "no job template at"),
    (["job", str(LAVA / "jobs" / "qemu.yaml.jinja2"), "--set", "cycles"], "--set wants NAME=VALUE"),
    (["job", str(LAVA / "jobs" / "qemu.yaml.jinja2"), "--set", "countdown=3"], "countdown comes from"),
    # A misspelt name would render the defaults without a word: the known names are listed.
    (["job", str(LAVA / "jobs" / "qemu.yaml.jinja2"), "--set", f"image_url={IMAGE_URL}", "--set", "cycle=3"],
     "unknown --set name cycle (known: cycle_minutes, cycles, firmware, image_url, reset_pattern, stop_minutes, "
     "stop_pattern)"),
    (["device", str(DEVICES[0])], "--device-types"),
    (["device", str(DEVICES[0]), "--device-types", "/nonexistent"], "no device-type directory"),
])
def test_bad_command_lines_get_one_line_and_status_2(args, words):
    result = run(*args)
    assert result.returncode == 2
    assert words in result.stderr and len(result.stderr.strip().splitlines()) == 1, result.stderr
