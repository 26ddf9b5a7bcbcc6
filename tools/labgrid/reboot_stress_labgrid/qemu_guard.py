"""QEMU for labgrid's QEMUDriver, ended with the process that switched it on.

QEMUDriver starts QEMU as a plain child: when the run is killed outright
(SIGKILL, the OOM killer) QEMU would run on for good, its serial socket and
QMP pipe gone. QEMU's command goes through this script instead:

    python3 qemu_guard.py OWNER_PID QEMU [ARGUMENT]...

It watches OWNER_PID (a pidfd: the process, not the thread that forked, so
a power switch from any thread is covered) and starts QEMU as its own child
with a parent-death signal (this script has one thread). When the owner
ends QEMU is stopped; when this script is killed QEMU gets SIGKILL; when
QEMU ends this script ends the same way, so the driver sees QEMU's status.
QEMU's stdin and stdout (the driver's QMP pipe) are passed through.
"""

import ctypes
import os
import select
import signal
import sys

PR_SET_PDEATHSIG = 1
# QEMU quits cleanly on SIGTERM; one that does not within this is killed.
STOP_GRACE = 3.0


def start_qemu(command):
    guard = os.getpid()
    child = os.fork()
    if child:
        return child
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
        if os.getppid() != guard:  # the guard is already gone
            os._exit(127)
        for signum in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            signal.signal(signum, signal.SIG_DFL)
        os.execvp(command[0], command)
    except OSError as exc:
        os.write(2, f"qemu_guard: cannot run {command[0]}: {exc.strerror}\n".encode())
    os._exit(127)


def forward(qemu_fd, signum):
    try:
        signal.pidfd_send_signal(qemu_fd, signum)
    except ProcessLookupError:
        pass  # QEMU has ended


def end_like(status):
    """Ends this script as QEMU ended: its exit code, or its signal."""
    if os.WIFSIGNALED(status):
        signum = os.WTERMSIG(status)
        signal.signal(signum, signal.SIG_DFL)
        os.kill(os.getpid(), signum)
    sys.exit(os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 1)


def main(argv):
    if len(argv) < 3 or not argv[1].isdigit():
        print("usage: qemu_guard.py OWNER_PID QEMU [ARGUMENT]...", file=sys.stderr)
        return 2
    owner_pid = int(argv[1])
    try:
        owner = os.pidfd_open(owner_pid)
    except OSError:
        return 1  # the owner ended before QEMU started: nothing to run for
    # The pid is the owner's only while it is still our parent.
    if os.getppid() != owner_pid:
        return 1
    # A Ctrl-C on the terminal reaches QEMU itself (its process group);
    # SIGTERM and SIGHUP to this script (the driver's terminate) go on to it.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    qemu = start_qemu(argv[2:])
    # A pidfd, so that no signal can reach another process once QEMU is reaped.
    qemu_fd = os.pidfd_open(qemu)
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, lambda signum, _: forward(qemu_fd, signum))
    poller = select.poll()
    poller.register(owner, select.POLLIN)
    poller.register(qemu_fd, select.POLLIN)
    while True:
        ready = [fd for fd, _ in poller.poll()]
        if qemu_fd in ready:
            _, status = os.waitpid(qemu, 0)
            end_like(status)
        if owner in ready:
            break
    # The owner is gone: QEMU goes too.
    forward(qemu_fd, signal.SIGTERM)
    if not select.select([qemu_fd], [], [], STOP_GRACE)[0]:
        forward(qemu_fd, signal.SIGKILL)
    os.waitpid(qemu, 0)
    return 1


def guard_command(command, owner_pid=None):
    """`command` (QEMU's) run through this script for `owner_pid` (this process)."""
    owner = os.getpid() if owner_pid is None else owner_pid
    return [sys.executable, "-I", os.path.abspath(__file__), str(owner), *command]


def guard(driver):
    """Makes a QEMUDriver's QEMU end with this process; once per command it
    builds on activation. Other drivers are left as they are."""
    command = getattr(driver, "_cmd", None)
    if not isinstance(command, list) or not command:
        return
    if len(command) > 2 and command[2] == os.path.abspath(__file__):
        return
    driver._cmd = guard_command(command)  # pylint: disable=protected-access


if __name__ == "__main__":
    sys.exit(main(sys.argv))
