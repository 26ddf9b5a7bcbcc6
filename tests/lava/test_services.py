"""The lab's processes (tools/lava/reboot_stress_lava/services.py): on every
end of the lab (its return, an exception, SIGINT, SIGTERM, SIGHUP) its
services stop in the reverse order of their start, each by its whole process
group with its own stop signal, and what a service left outside its group
(as lava-run leaves QEMU in a session of its own) is stopped too.

A driver program stands for the lab: three fake services, each with a child
in its group; the last one also leaves a process in a session of its own,
whose child is in yet another."""

import os
import pathlib
import signal
import subprocess
import sys
import time

import pytest

FAKE_SERVICE = r'''
import os, signal, subprocess, sys, time
name, record = sys.argv[1:3]
def stop(signum, _frame):
    with open(record, "a") as out:
        out.write(f"{name} {signal.Signals(signum).name}\n")
    sys.exit(0)
signal.signal(signal.SIGTERM, stop)
signal.signal(signal.SIGINT, stop)
child = subprocess.Popen(["sleep", "600"])
escaped = ""
if name == "worker":
    # Out of the group and, once its parent shell has ended, an orphan; and
    # its own child, out of its session too, an orphan only once it ends
    # (as lava-run leaves QEMU).
    grand = record + ".grand"
    escaped = subprocess.run(["sh", "-c", "setsid sh -c 'setsid sleep 600 & echo $! > \"$1\"; wait' - \"$0\" "
                              "> /dev/null 2>&1 & echo $!", grand], capture_output=True, text=True, check=True).stdout.strip()
    while not os.path.exists(grand) or not open(grand).read().strip():
        time.sleep(0.05)
    escaped += " " + open(grand).read().strip()
with open(record + ".pids", "a") as out:
    out.write(f"{os.getpid()} {child.pid} {escaped}\n")
while True:
    time.sleep(1)
'''

DRIVER = r'''
import pathlib, signal, sys, time
from reboot_stress_lava.services import Services, adopt_orphans, run_then_stop
fake, record, listing, how = sys.argv[1:5]
services = Services(listing)
Services.become_subreaper()
def body():
    for name, stop_signal in (("postgres", signal.SIGINT), ("server", signal.SIGTERM), ("worker", signal.SIGTERM)):
        services.start(name, f"{record}.{name}.log", None, [sys.executable, fake, name, record],
                       stop_signal=stop_signal)
    while not pathlib.Path(record + ".pids").exists() or len(pathlib.Path(record + ".pids").read_text().splitlines()) < 3:
        time.sleep(0.05)
    time.sleep(0.3)  # the worker's escaped process is an orphan by now
    print("ready", flush=True)
    if how == "return":
        return 0
    if how == "raise":
        raise RuntimeError("the lab failed")
    time.sleep(60)
    return 0
def stop():
    services.stop_all()
    adopt_orphans()
sys.exit(run_then_stop(body, stop))
'''


def alive(pid):
    try:
        state = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state != "Z"


@pytest.mark.parametrize("how,signum,status", [
    ("return", None, 0),
    ("raise", None, 1),
    ("wait", signal.SIGINT, 130),
    ("wait", signal.SIGTERM, 143),
    ("wait", signal.SIGHUP, 129),
])
def test_services_stop_in_reverse_order_by_group_on_every_end(tmp_path, how, signum, status):
    (tmp_path / "fake.py").write_text(FAKE_SERVICE)
    (tmp_path / "driver.py").write_text(DRIVER)
    record = tmp_path / "record"
    driver = subprocess.Popen([sys.executable, str(tmp_path / "driver.py"), str(tmp_path / "fake.py"), str(record),
                               str(tmp_path / "services"), how],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"), start_new_session=True)
    try:
        assert driver.stdout.readline() == "ready\n", driver.stderr.read()
        if signum:
            driver.send_signal(signum)
        driver.wait(timeout=60)
    finally:
        if driver.poll() is None:
            os.killpg(driver.pid, signal.SIGKILL)
    assert driver.returncode == status, driver.stderr.read()
    assert record.read_text().splitlines() == ["worker SIGTERM", "server SIGTERM", "postgres SIGINT"]
    listed = [line.split() for line in (tmp_path / "services").read_text().splitlines()]
    assert [name for name, _ in listed] == ["postgres", "server", "worker"]
    pids = [int(pid) for line in (record.with_name("record.pids")).read_text().splitlines() for pid in line.split()]
    assert len(pids) == 8  # three services, their three children, the escaped one and its child
    deadline = time.monotonic() + 5
    while any(alive(pid) for pid in pids) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert [pid for pid in pids if alive(pid)] == []
