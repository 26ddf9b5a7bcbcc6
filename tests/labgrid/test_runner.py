"""reboot-stress-labgrid without a machine: which console and options it
gives cycle-monitor for each kind of labgrid console, the order of power and
monitor, the hang recovery through the power driver, signals, the errors it
refuses in one line before touching the lab, the standalone power-cycle, and
the example environments it is installed with.

cycle-monitor is played by fake-cycle-monitor.py, a relayed console by
scripted_console.py; power is an ExternalPowerDriver whose commands append
to a log. Environment: BUILD_DIR (for the build tree's copy of the QEMU
example and the image beside it)."""

import json
import os
import pathlib
import signal
import subprocess
import time

import pytest
import yaml
from labgrid import Environment
from labgrid.step import steps

import reboot_stress_labgrid  # noqa: F401  (tools/labgrid, on PYTHONPATH; registers the strategy)
from reboot_stress_labgrid import console_handoff

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parents[1]
RUNNER = SOURCE / "tools/labgrid/reboot-stress-labgrid"
FAKE_MONITOR = HERE / "fake-cycle-monitor.py"
EXAMPLES = SOURCE / "tools/labgrid/examples"

ESC_ESC = "\x1b\x1b"


class Lab:
    """A scratch lab: an environment file, the power log, the monitor's record."""

    def __init__(self, tmp_path):
        self.dir = tmp_path
        self.power_log = tmp_path / "power.log"
        self.record_path = tmp_path / "monitor.json"
        self.typed = tmp_path / "typed.bin"
        self.env_file = tmp_path / "env.yaml"

    def power(self, **extra):
        def command(word):
            return f"sh -c 'echo {word} >> {self.power_log}'"
        driver = {"cmd_on": command("on"), "cmd_off": command("off"), "delay": 0.0}
        driver.update(extra)
        return {"ExternalPowerDriver": driver}

    def write(self, resources=None, drivers=None, imports=(), options=None):
        target = {"resources": resources or {}, "drivers": drivers or {}}
        if options:
            target["options"] = options
        data = {"targets": {"main": target}, "imports": ["reboot_stress_labgrid", *imports]}
        self.env_file.write_text(yaml.safe_dump(data))
        return self.env_file

    def relayed(self, **power):
        """A target whose console can only be relayed."""
        drivers = {"ScriptedConsoleDriver": {"output": "firmware banner\r\nboot\r\n", "typed_log": str(self.typed)}}
        drivers.update(self.power(**power))
        return self.write(drivers=drivers, imports=[str(HERE / "scripted_console.py")])

    def run(self, *arguments, monitor=None, timeout=60, **fake):
        env = dict(os.environ, FAKE_MONITOR_RECORD=str(self.record_path), LG_POWER_LOG=str(self.power_log))
        env.update({f"FAKE_MONITOR_{key.upper()}": str(value) for key, value in fake.items()})
        command = [str(RUNNER), "--env", str(self.env_file), "--cycle-monitor", str(monitor or FAKE_MONITOR),
                   *arguments]
        return subprocess.run(command, capture_output=True, text=True, env=env, timeout=timeout, check=False,
                              cwd=self.dir)

    def power_steps(self):
        return self.power_log.read_text().split() if self.power_log.exists() else []

    def record(self):
        return json.loads(self.record_path.read_text()) if self.record_path.exists() else None


@pytest.fixture
def lab(tmp_path):
    return Lab(tmp_path)


def on_hang_of(arguments):
    assert arguments[-2] == "--on-hang", arguments
    return arguments[-1]


def test_relayed_console_power_cycle_and_end(lab):
    lab.relayed()
    result = lab.run("--cycles", "2", "--json", "run.json", connect=1, hang=1, status=1)
    # The monitor's status is the run's.
    assert result.returncode == 1, result.stderr
    record = lab.record()
    arguments = record["arguments"]
    assert arguments[0] == "--tcp" and arguments[1].startswith("127.0.0.1:")
    # The user's options as given, then the recovery the run owns.
    assert arguments[2:6] == ["--cycles", "2", "--json", "run.json"]
    assert "power-cycle --run" in on_hang_of(arguments)
    # The monitor watched before the target was switched on ...
    assert record["power_before_connect"] == ["off"]
    # ... and got the console's output; what it typed reached the console.
    assert record["console"] == "firmware banner\r\nboot\r\n"
    assert lab.typed.read_text() == ESC_ESC
    # --on-hang: a power cycle through the driver (off and on: no cycle
    # command), answered in one line; the target is off at the end.
    assert record["recovery"]["status"] == 0, record["recovery"]
    assert record["recovery"]["output"].startswith("ok: power cycled through ExternalPowerDriver of target main")
    assert lab.power_steps() == ["off", "on", "off", "on", "off"]
    assert "labgrid: main switched off" in result.stdout


@pytest.mark.parametrize("power,steps,status,answer", [
    ({"cmd_cycle": "sh -c 'echo cycle >> {log}'"}, ["off", "on", "cycle", "off"], 0, "ok: power cycled"),
    ({"cmd_cycle": "sh -c 'exit 3'"}, ["off", "on", "off"], 1,
     "error: the power cycle through ExternalPowerDriver of target main failed: CalledProcessError"),
], ids=["cycle command", "failing cycle command"])
def test_recovery_uses_the_drivers_cycle_and_reports_its_failure(lab, power, steps, status, answer):
    lab.relayed(**{key: value.format(log=lab.power_log) for key, value in power.items()})
    result = lab.run("--cycles", "1", connect=1, hang=1)
    assert result.returncode == 0, result.stderr
    recovery = lab.record()["recovery"]
    assert recovery["status"] == status
    assert recovery["output"].startswith(answer), recovery
    assert lab.power_steps() == steps


CONSOLES = [
    ("raw ser2net port",
     {"NetworkSerialPort": {"host": "127.0.0.1", "port": 7001, "protocol": "raw"}}, {"SerialDriver": {}},
     ["--tcp", "127.0.0.1:7001"]),
    ("RFC 2217 port, its speed set",
     {"NetworkSerialPort": {"host": "127.0.0.1", "port": 7002, "speed": 57600, "protocol": "rfc2217"}},
     {"SerialDriver": {}}, ["--telnet", "127.0.0.1:7002", "--baud", "57600"]),
    ("IPv6 console server",
     {"NetworkSerialPort": {"host": "[::1]", "port": 7003, "protocol": "raw"}}, {"SerialDriver": {}},
     ["--tcp", "[::1]:7003"]),
    ("local serial port",
     {"RawSerialPort": {"port": "/dev/ttyS7", "speed": 9600}}, {"SerialDriver": {}},
     ["--serial", "/dev/ttyS7", "--baud", "9600"]),
    ("a serial port resource without a driver",
     {"NetworkSerialPort": {"host": "127.0.0.1", "port": 7004, "protocol": "raw"}}, {},
     ["--tcp", "127.0.0.1:7004"]),
]


@pytest.mark.parametrize("resources,drivers,console", [case[1:] for case in CONSOLES],
                         ids=[case[0] for case in CONSOLES])
def test_serial_ports_go_to_the_monitor_directly(lab, resources, drivers, console):
    lab.write(resources=resources, drivers={**drivers, **lab.power()})
    # The fake monitor lingers past the start grace, so the target goes on.
    result = lab.run("--duration", "60", linger=2.5)
    assert result.returncode == 0, result.stderr
    arguments = lab.record()["arguments"]
    assert arguments[:len(console)] == console
    assert arguments[len(console):len(console) + 2] == ["--duration", "60"]
    assert lab.power_steps() == ["off", "on", "off"]


def test_a_monitor_that_refuses_to_start_leaves_the_target_off(lab):
    lab.relayed()
    # Ends at once, before connecting: as cycle-monitor does with a bad option.
    result = lab.run("--cycles", "x", status=2)
    assert result.returncode == 2
    assert lab.power_steps() == ["off"]
    assert "labgrid: main stays off" in result.stdout, result.stdout


def test_a_failed_switch_on_is_said_and_the_target_really_goes_off(lab):
    # cmd_on may fail after the relay clicked: the run says it failed and
    # runs cmd_off before it says the target is off.
    lab.relayed(cmd_on=f"sh -c 'echo on >> {lab.power_log}; exit 2'")
    result = lab.run("--cycles", "1", connect=1, linger=60)
    assert result.returncode == 2, result.stderr
    assert "cannot switch target main on: " in result.stderr, result.stderr
    assert lab.power_steps() == ["off", "on", "off"]
    assert "labgrid: main switched off" in result.stdout, result.stdout


def test_a_signal_reaches_the_monitor_and_the_target_goes_off(lab):
    lab.relayed()
    env = dict(os.environ, FAKE_MONITOR_RECORD=str(lab.record_path), LG_POWER_LOG=str(lab.power_log),
               FAKE_MONITOR_CONNECT="1", FAKE_MONITOR_LINGER="60", FAKE_MONITOR_STATUS="1")
    runner = subprocess.Popen([str(RUNNER), "--env", str(lab.env_file), "--cycle-monitor", str(FAKE_MONITOR)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env, cwd=lab.dir)
    try:
        deadline = time.monotonic() + 30
        while lab.power_steps() != ["off", "on"] and time.monotonic() < deadline:
            time.sleep(0.1)
        assert lab.power_steps() == ["off", "on"]
        runner.send_signal(signal.SIGTERM)
        _, stderr = runner.communicate(timeout=30)
    finally:
        if runner.poll() is None:
            runner.kill()
    assert runner.returncode == 1, stderr
    assert lab.record()["signal"] == "SIGTERM"
    assert lab.power_steps() == ["off", "on", "off"]


REFUSED = [
    (["--tcp", "127.0.0.1:7001"], "--tcp"),
    (["--qemu", "disk.img"], "--qemu"),
    (["--exec=ipmitool sol activate"], "--exec"),
    (["--lava-log", "job.yaml"], "--lava-log"),
    (["--baud", "9600"], "--baud"),
    (["--on-hang", "reboot"], "--on-hang"),
    (["report", "run.json", "--html", "run.html"], "report"),
]


@pytest.mark.parametrize("options,named", REFUSED, ids=[case[1] for case in REFUSED])
def test_options_the_run_sets_itself_are_refused_before_anything_runs(lab, options, named):
    lab.relayed()
    result = lab.run(*options, "--cycles", "2")
    assert result.returncode == 2
    assert result.stderr.count("\n") == 1 and named in result.stderr, result.stderr
    assert lab.record() is None
    assert lab.power_steps() == []


def test_setup_errors_are_one_line_before_anything_runs(lab, tmp_path):
    lab.relayed()
    missing_image = tmp_path / "image.yaml"
    missing_image.write_text(yaml.safe_dump({
        "targets": {"main": {"drivers": {"QEMUDriver": {"qemu_bin": "qemu", "machine": "pc", "cpu": "qemu64",
                                                        "memory": "256M", "extra_args": "", "disk": "image"}}}},
        "tools": {"qemu": "/usr/bin/qemu-system-x86_64"}, "images": {"image": "build/reboot-stress.img"}}))
    no_power = tmp_path / "no-power.yaml"
    no_power.write_text(yaml.safe_dump({"targets": {"main": {"resources": {"NetworkSerialPort": {
        "host": "127.0.0.1", "port": 7001, "protocol": "raw"}}, "drivers": {"SerialDriver": {}}}}}))
    cases = [
        (["--env", str(tmp_path / "none.yaml")], "no environment file"),
        (["--env", str(lab.env_file), "--target", "other"], "has no target other"),
        (["--env", str(missing_image)], f"{tmp_path}/build/reboot-stress.img, which does not exist"),
        (["--env", str(no_power)], "PowerProtocol"),
        (["--env", str(lab.env_file), "--cycle-monitor", str(tmp_path / "nowhere")], "not an executable file"),
        (["--cycles", "2"], "required: --env"),
    ]
    for arguments, message in cases:
        result = subprocess.run([str(RUNNER), *arguments], capture_output=True, text=True, timeout=60,
                                check=False, cwd=tmp_path)
        assert result.returncode == 2, (arguments, result.stderr)
        assert result.stderr.count("\n") == 1 and message in result.stderr, (arguments, result.stderr)
    # Without --cycle-monitor the monitor is looked up on PATH.
    result = subprocess.run([str(RUNNER), "--env", str(lab.env_file)], capture_output=True, text=True, timeout=60,
                            check=False, env=dict(os.environ, PATH="/nonexistent"))
    assert result.returncode == 2
    assert "cycle-monitor is not on PATH" in result.stderr
    assert lab.power_steps() == []


@pytest.mark.parametrize("power,status,steps,output", [
    ({}, 0, ["off", "on"], "ok: power cycled through ExternalPowerDriver of target main"),
    ({"cmd_cycle": "sh -c 'exit 3'"}, 1, [], "the power cycle through ExternalPowerDriver failed"),
], ids=["off and on", "failing"])
def test_power_cycle_by_hand(lab, power, status, steps, output):
    lab.write(drivers=lab.power(**power))
    result = subprocess.run([str(RUNNER), "power-cycle", "--env", str(lab.env_file)], capture_output=True,
                            text=True, timeout=60, check=False)
    assert result.returncode == status, result.stderr
    assert output in result.stdout + result.stderr
    assert lab.power_steps() == steps


def test_power_cycle_refuses_what_it_cannot_reach(tmp_path):
    qemu = subprocess.run([str(RUNNER), "power-cycle", "--env", os.environ["BUILD_DIR"] + "/labgrid/qemu.yaml"],
                          capture_output=True, text=True, timeout=60, check=False)
    assert qemu.returncode == 2 and "QEMUDriver" in qemu.stderr, qemu.stderr
    gone = subprocess.run([str(RUNNER), "power-cycle", "--run", str(tmp_path / "no-run")],
                          capture_output=True, text=True, timeout=60, check=False)
    assert gone.returncode == 1 and gone.stdout.startswith("error: no run answers"), gone.stdout


def test_board_examples_bind_the_strategy_without_touching_the_lab():
    examples = {
        "board-ser2net-pdudaemon.yaml": ("PDUDaemonDriver", ["--tcp", "console-server.lab.example:7001"]),
        "board-rfc2217-ipmitool.yaml": ("ExternalPowerDriver",
                                        ["--telnet", "console-server.lab.example:7002", "--baud", "115200"]),
    }
    assert sorted(path.name for path in EXAMPLES.glob("board-*.yaml")) == sorted(examples)
    for name, (power, console) in examples.items():
        target = Environment(str(EXAMPLES / name)).get_target("main")
        # Not activated: activation would connect to the example hosts.
        strategy = target.get_driver("RebootStressStrategy", activate=False)
        assert type(strategy.power).__name__ == power, name
        assert console_handoff.handoff_for(strategy).arguments == console, name


def test_qemu_example_boots_the_image_beside_it_without_kvm():
    # The build tree keeps the example where the package puts it relative to
    # the image: build/labgrid/ beside build/reboot-stress.img.
    build_copy = pathlib.Path(os.environ["BUILD_DIR"]) / "labgrid/qemu.yaml"
    assert build_copy.read_text() == (EXAMPLES / "qemu.yaml").read_text()
    env = Environment(str(build_copy))
    image = pathlib.Path(env.config.get_image_path("image"))
    assert image.resolve() == (pathlib.Path(os.environ["BUILD_DIR"]) / "reboot-stress.img").resolve()
    strategy = env.get_target("main").get_driver("RebootStressStrategy", activate=False)
    assert strategy.power is strategy.console
    assert type(strategy.power).__name__ == "QEMUDriver"
    handoff = console_handoff.handoff_for(strategy)
    assert handoff.relayed is strategy.console and handoff.arguments == []
    # This host's KVM opens but cannot run the firmware: QEMU must emulate.
    assert "kvm" not in strategy.power.extra_args.lower()


def test_power_changes_are_labgrid_steps(lab):
    # labgrid's step reporter and logs see each transition (with its state)
    # and each power cycle; a transition to the state the target is in is a
    # skipped step that switches nothing.
    lab.write(drivers={**lab.power(), "RebootStressStrategy": {}})
    strategy = Environment(str(lab.env_file)).get_target("main").get_driver("RebootStressStrategy")
    seen = []

    def record(event):
        what = event.data.get("state") or f"skip: {event.data.get('skip')}"
        seen.append((event.step.title, what, event.step.args))

    steps.subscribe(record)
    try:
        strategy.transition("off")
        strategy.transition("off")
        strategy.power_cycle()
    finally:
        steps.unsubscribe(record)
    off = {"status": "off"}
    assert [event for event in seen if event[0] in ("transition", "power_cycle")] == [
        ("transition", "start", off), ("transition", "stop", off),
        ("transition", "start", off), ("transition", "skip: nothing to do", off), ("transition", "stop", off),
        ("power_cycle", "start", None), ("power_cycle", "stop", None),
    ]
    assert lab.power_steps() == ["off", "off", "on"]
