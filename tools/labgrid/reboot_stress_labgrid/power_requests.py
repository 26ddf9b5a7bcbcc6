"""cycle-monitor's --on-hang recovery, answered by the run that owns the target.

The run holds the labgrid target: its power driver, and for a relayed
console the console too (a QEMUDriver's QEMU lives in the run's process). So
the --on-hang command, `reboot-stress-labgrid power-cycle --run SOCKET`, asks
the run to switch the target off and on, on a Unix socket in a directory only
this user can open, and waits for the answer: "ok: ..." (exit status 0) or
"error: ..." (1). cycle-monitor bounds the wait by its --hang-timeout and
keeps the answer in the hung cycle's recovery log.
"""

import socket
import time

REQUEST = b"power-cycle\n"
# A request is one short line; a client that sends nothing is not waited for.
REQUEST_TIMEOUT = 5.0


class PowerRequests:
    def __init__(self, path, power_cycle, describe):
        """`power_cycle()` switches the target off and on or raises;
        `describe` names what it goes through, for the answer."""
        self.path = path
        self.power_cycle = power_cycle
        self.describe = describe
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(4)
        self.listener.setblocking(False)
        self.answered = []  # the answers given, in order

    def fileno(self):
        return self.listener.fileno()

    def serve(self):
        """Answers every request waiting, each after its power cycle."""
        while True:
            try:
                client, _ = self.listener.accept()
            except BlockingIOError:
                return
            with client:
                client.setblocking(True)
                client.settimeout(REQUEST_TIMEOUT)
                try:
                    request = client.recv(len(REQUEST) + 1)
                except OSError:
                    continue
                answer = self._answer(request)
                self.answered.append(answer)
                try:
                    client.sendall(answer.encode() + b"\n")
                except OSError:
                    pass  # the monitor stopped waiting; the cycle is done anyway

    def _answer(self, request):
        if request != REQUEST:
            return f"error: unknown request {request!r}"
        started = time.monotonic()
        try:
            self.power_cycle()
        except Exception as exc:  # pylint: disable=broad-except
            # Whatever the driver raised goes to the recovery log.
            return f"error: the power cycle through {self.describe} failed: {type(exc).__name__}: {exc}"
        return f"ok: power cycled through {self.describe} in {time.monotonic() - started:.1f} s"

    def close(self):
        self.listener.close()


def ask(path):
    """The --on-hang side: asks the run at `path` for a power cycle, prints
    its answer; 0 when it was done."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
            sock.connect(path)
            sock.sendall(REQUEST)
            answer = b""
            while True:
                chunk = sock.recv(4096)
                if not chunk:
                    break
                answer += chunk
    except OSError as exc:
        print(f"error: no run answers at {path}: {exc}", flush=True)
        return 1
    text = answer.decode(errors="replace").strip() or "error: the run closed without an answer"
    print(text, flush=True)
    return 0 if text.startswith("ok:") else 1
