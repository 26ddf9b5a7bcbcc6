"""Which console cycle-monitor watches for a labgrid target.

A serial port cycle-monitor can open itself is handed to it directly, with
the settings labgrid's SerialDriver would use: a NetworkSerialPort in raw
mode is `--tcp HOST:PORT`, one in RFC 2217 mode `--telnet HOST:PORT --baud
SPEED` (the monitor sets the port's speed as labgrid does), a local serial
port (RawSerialPort, USBSerialPort) `--serial DEVICE --baud SPEED`. Any other
console driver (QEMUDriver, whose console is a socket only labgrid holds) is
relayed: see console_relay.
"""

import dataclasses

from labgrid.driver import SerialDriver
from labgrid.resource import NetworkSerialPort, SerialPort
from labgrid.util.proxy import proxymanager


class HandoffError(Exception):
    """The target's console cannot be given to cycle-monitor."""


@dataclasses.dataclass
class Handoff:
    arguments: list      # cycle-monitor's console options; empty when relayed
    description: str     # for the run's first lines
    relayed: object = None  # the console driver to relay, or None


def _address(host, port):
    # cycle-monitor takes an IPv6 address in brackets.
    return f"[{host}]:{port}" if ":" in host else f"{host}:{port}"


def _port_handoff(target, port):
    name = type(port).__name__
    if isinstance(port, NetworkSerialPort):
        # Through labgrid's proxy when LG_PROXY asks for one, as SerialDriver.
        host, number = proxymanager.get_host_and_port(port)
        address = _address(host, number)
        if port.protocol == "raw":
            return Handoff(["--tcp", address], f"{name} {address} (raw)")
        if port.protocol == "rfc2217":
            return Handoff(["--telnet", address, "--baud", str(port.speed)],
                           f"{name} {address} (RFC 2217, {port.speed} bit/s)")
        raise HandoffError(f"{name} {address}: protocol {port.protocol!r} is neither raw nor rfc2217")
    if isinstance(port, SerialPort):
        # A USB port's device is found by udev; this waits for it as
        # activating a driver on it would.
        target.await_resources([port])
        if not port.port:
            raise HandoffError(f"{name} has no device")
        return Handoff(["--serial", port.port, "--baud", str(port.speed)],
                       f"{name} {port.port} ({port.speed} bit/s)")
    raise HandoffError(f"{name} is not a serial port")


def handoff_for(strategy):
    """The console of the strategy's target, as cycle-monitor gets it."""
    target = strategy.target
    console = strategy.console
    if isinstance(console, SerialDriver):
        return _port_handoff(target, console.port)
    if console is not None:
        return Handoff([], f"{type(console).__name__}, relayed", relayed=console)
    ports = [resource for resource in target.resources if isinstance(resource, (NetworkSerialPort, SerialPort))]
    if len(ports) != 1:
        found = ", ".join(type(port).__name__ for port in ports) or "none"
        raise HandoffError(f"target {target.name} has no console driver, so it needs exactly one serial "
                           f"port resource (NetworkSerialPort, RawSerialPort or USBSerialPort); found {found}")
    return _port_handoff(target, ports[0])
