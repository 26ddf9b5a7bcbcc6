"""A labgrid console driver served to cycle-monitor as raw TCP on loopback.

Some consoles only labgrid can open: QEMUDriver keeps QEMU's serial line on
a socket of its own, and drivers such as ExternalConsoleDriver run a program.
The run listens on 127.0.0.1, cycle-monitor connects with `--tcp`, and bytes
pass both ways through the driver's ConsoleProtocol read() and write(). One
thread does all of it (labgrid's drivers are not made for several), a read at
a time bounded by `wait`, so what is typed reaches the console within that.
"""

import select
import socket
import time

import pexpect


class ConsoleRelay:
    def __init__(self, console):
        self.console = console
        self.listener = socket.create_server(("127.0.0.1", 0), backlog=1)
        self.address = "127.0.0.1:%d" % self.listener.getsockname()[1]
        self.client = None
        self.closed = False

    def accept(self, timeout):
        """True once cycle-monitor has connected, False after `timeout` s."""
        ready, _, _ = select.select([self.listener], [], [], timeout)
        if not ready:
            return False
        self.client, _ = self.listener.accept()
        self.listener.close()
        return True

    def _read_console(self, wait):
        try:
            return self.console.read(size=4096, timeout=wait)
        except pexpect.TIMEOUT:
            return b""

    def pump(self, wait):
        """Moves what is there, waiting at most about `wait` s for the console."""
        if self.client is None or self.closed:
            time.sleep(wait)
            return
        started = time.monotonic()
        data = self._read_console(wait)
        if data:
            try:
                self.client.sendall(data)
            except OSError:
                self.closed = True
                return
        ready, _, _ = select.select([self.client], [], [], 0)
        if ready:
            try:
                typed = self.client.recv(4096)
            except OSError:
                typed = b""
            if not typed:
                self.closed = True
                return
            while typed:
                typed = typed[self.console.write(typed) or len(typed):]
        # A console that ends (QEMU quit) reads empty at once: do not spin.
        rest = wait - (time.monotonic() - started)
        if not data and rest > 0:
            time.sleep(rest)

    def close(self):
        for sock in (self.client, self.listener):
            if sock is not None:
                sock.close()
        self.closed = True
