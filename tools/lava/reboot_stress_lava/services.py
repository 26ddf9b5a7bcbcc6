"""The processes of a lab: each service the leader of a session (and so of a
process group) of its own, so that a terminal's Ctrl-C reaches only the lab,
which then stops them, the last started first, each by its whole group.

A service may leave processes outside its group (lava-run starts QEMU in a
session of its own): the lab is their subreaper, so when their parent ends
they become its children, and adopt_orphans() stops them too.
"""

import contextlib
import ctypes
import os
import pathlib
import signal
import subprocess
import sys
import time

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36
STOP_SECONDS = 20


def _prctl(option, value):
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(option, value, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), f"prctl({option})")


class Ended(BaseException):
    """A signal ended the run; its status is 128 + the signal's number."""

    def __init__(self, signum):
        super().__init__(signum)
        self.status = 128 + signum


def run_then_stop(body, stop):
    """body()'s status, with stop() run after it on every end: its return,
    an exception, or SIGINT, SIGTERM or SIGHUP (then the status is 128+N).
    A second signal does not cut stop() short: its waits are bounded."""
    def end(signum, _frame):
        raise Ended(signum)
    previous = {signum: signal.signal(signum, end) for signum in SIGNALS}
    try:
        try:
            return body()
        except Ended as exc:
            return exc.status
        finally:
            for signum in SIGNALS:
                signal.signal(signum, signal.SIG_IGN)
            stop()
    except Ended as exc:  # came while the body's own handling ran
        return exc.status
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, handler)


def _own_session_ending_with(lab):
    def in_child():
        # Runs in the child between fork and exec: a lab killed outright
        # (SIGKILL) still takes its services with it.
        os.setsid()
        _prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
        if os.getppid() != lab:  # the lab ended before the line above
            os._exit(1)
    return in_child


def _processes():
    """(pid, state, parent, group) of every process, at this moment."""
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            state, parent, group = stat.read_text().rsplit(")", 1)[1].split()[:3]
        except (OSError, ValueError):
            continue
        yield int(stat.parent.name), state, int(parent), int(group)


def children(pid):
    """The processes whose parent is `pid`, zombies included."""
    return [child for child, _, parent, _ in _processes() if parent == pid]


def descendants(pid):
    """Every process under `pid`, at this moment."""
    found, todo = [], [pid]
    while todo:
        below = children(todo.pop())
        found += below
        todo += below
    return found


def _group_alive(pgid):
    # A zombie does not count: it has ended, and its parent (this process,
    # when it is an orphan) reaps it.
    return any(group == pgid and state != "Z" for _, state, _, group in _processes())


def _signal_group(pgid, signum):
    with contextlib.suppress(ProcessLookupError, PermissionError):
        os.killpg(pgid, signum)


class Services:
    def __init__(self, listing):
        self.listing = pathlib.Path(listing)  # "name pid" a line, for whoever checks on the lab
        self.running = []  # (name, Popen, stop signal), in start order
        self.helpers = []  # short-lived commands the lab waits on (lavacli jobs wait)
        self.started_any = False

    @staticmethod
    def become_subreaper():
        _prctl(PR_SET_CHILD_SUBREAPER, 1)

    def start(self, name, log, env, command, *, stop_signal=signal.SIGTERM):
        with open(log, "w", encoding="utf-8") as out:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                       env=env, preexec_fn=_own_session_ending_with(os.getpid()))  # pylint: disable=subprocess-popen-preexec-fn
        self.running.append((name, process, stop_signal))
        self.started_any = True
        with open(self.listing, "a", encoding="utf-8") as listing:
            listing.write(f"{name} {process.pid}\n")
        return process

    def start_helper(self, command, out, env):
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                   env=env, preexec_fn=_own_session_ending_with(os.getpid()))  # pylint: disable=subprocess-popen-preexec-fn
        self.helpers.append(process)
        return process

    def pid(self, name):
        return next((p.pid for n, p, _ in self.running if n == name and p.poll() is None), None)

    def stopped(self):
        """The name of a service that ended on its own, or None."""
        return next((name for name, process, _ in self.running if process.poll() is not None), None)

    def ever_started(self):
        return self.started_any

    def stop_helpers(self):
        for process in self.helpers:
            self._stop_group(process, signal.SIGTERM, "lavacli", seconds=5)
        self.helpers = []

    def stop_all(self):
        """Each service in the reverse order of their start: its group is
        signalled, given 20 s, then killed."""
        while self.running:
            name, process, stop_signal = self.running.pop()
            self._stop_group(process, stop_signal, name, seconds=STOP_SECONDS)

    @staticmethod
    def _stop_group(process, signum, name, seconds):
        pgid = process.pid  # the leader of its own session and group
        _signal_group(pgid, signum)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and (process.poll() is None or _group_alive(pgid)):
            time.sleep(0.1)
        if process.poll() is None or _group_alive(pgid):
            with contextlib.suppress(OSError):
                print(f"lava-lab: {name} did not stop in {seconds} s: killing", file=sys.stderr, flush=True)
            _signal_group(pgid, signal.SIGKILL)
        process.wait()


def adopt_orphans(grace=10, limit=60):
    """Stops what the services left outside their groups, which came to this
    process as its subreaper, each by its own group: SIGTERM when it comes,
    SIGKILL when it outlives that by `grace` seconds. One orphan's end can
    bring its own children here (lava-run's QEMU), so this goes on until
    none is left, or `limit` seconds."""
    me, mine = os.getpid(), os.getpgrp()
    signalled = {}
    end = time.monotonic() + limit
    while time.monotonic() < end:
        _reap()
        orphans = [pid for pid, state, parent, _ in _processes() if parent == me and state != "Z"]
        if not orphans:
            return
        now = time.monotonic()
        for pid in orphans:
            if pid in signalled and now - signalled[pid] < grace:
                continue
            signum = signal.SIGKILL if pid in signalled else signal.SIGTERM
            signalled[pid] = now
            try:
                pgid = os.getpgid(pid)
            except ProcessLookupError:
                continue
            if pgid != mine:
                _signal_group(pgid, signum)
            else:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signum)
        time.sleep(0.1)
    _reap()


def _reap():
    with contextlib.suppress(ChildProcessError):
        while os.waitpid(-1, os.WNOHANG)[0]:
            pass
