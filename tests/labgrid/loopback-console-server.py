#!/usr/bin/python3
"""The console server of the loopback board (board-loopback.yaml), as ser2net
is one for a real board: it serves the board's serial line as raw TCP and
stays up while the board is switched off and on, so a client's connection
outlives a power cycle.

  loopback-console-server.py LISTEN_HOST:PORT LINE_HOST:PORT

The line is the board's own console, `qemu-boot --serial-tcp LINE`, which
exists only while the board is on: the server connects to it whenever it can
and again after each power cycle. One client at a time, as a ser2net port;
bytes from a client while the board is off are lost, as on a serial line.
Prints "ready" once it listens; SIGTERM ends it.
"""

import selectors
import signal
import socket
import sys
import time

RECONNECT_INTERVAL = 0.2


def address(text):
    host, _, port = text.rpartition(":")
    return host, int(port)


def main():
    listen, line_address = address(sys.argv[1]), address(sys.argv[2])
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    listener = socket.create_server(listen, backlog=4)
    print("ready", flush=True)
    selector = selectors.DefaultSelector()
    selector.register(listener, selectors.EVENT_READ, "listener")
    client = line = None
    next_try = 0.0
    while True:
        if line is None and time.monotonic() >= next_try:
            try:
                line = socket.create_connection(line_address, timeout=1)
                line.settimeout(None)
                selector.register(line, selectors.EVENT_READ, "line")
            except OSError:
                line = None
                next_try = time.monotonic() + RECONNECT_INTERVAL
        for key, _ in selector.select(RECONNECT_INTERVAL):
            if key.data == "listener":
                incoming, _ = listener.accept()
                if client is not None:
                    incoming.close()  # the port is in use
                    continue
                client = incoming
                selector.register(client, selectors.EVENT_READ, "client")
                continue
            data = b""
            try:
                data = key.fileobj.recv(4096)
            except OSError:
                pass
            if not data:
                selector.unregister(key.fileobj)
                key.fileobj.close()
                if key.data == "line":
                    line = None  # the board went off; its next start is picked up
                else:
                    client = None
                continue
            peer = client if key.data == "line" else line
            if peer is not None:
                try:
                    peer.sendall(data)
                except OSError:
                    pass  # the peer's close is seen on its next read


if __name__ == "__main__":
    main()
