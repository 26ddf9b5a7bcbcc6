"""A labgrid console driver for test_runner.py: prints `output` once, at its
first read, and appends whatever is typed to the file `typed_log`. It stands
for the consoles the runner relays (QEMUDriver's and the like)."""

import time

import attr
import pexpect

from labgrid.driver.common import Driver
from labgrid.factory import target_factory
from labgrid.protocol import ConsoleProtocol


@attr.s(eq=False)
class ScriptedConsoleDriver(Driver, ConsoleProtocol):
    output = attr.ib(default="", validator=attr.validators.instance_of(str))
    typed_log = attr.ib(default="", validator=attr.validators.instance_of(str))

    def __attrs_post_init__(self):
        super().__attrs_post_init__()
        self.unread = self.output.encode()

    @Driver.check_active
    def read(self, size=1, timeout=0.0):
        if self.unread:
            data, self.unread = self.unread[:size], self.unread[size:]
            return data
        time.sleep(min(timeout, 0.05))
        raise pexpect.TIMEOUT("nothing more")

    @Driver.check_active
    def write(self, data):
        with open(self.typed_log, "ab") as log:
            log.write(data)
        return len(data)


if "ScriptedConsoleDriver" not in target_factory.drivers:
    target_factory.reg_driver(ScriptedConsoleDriver)
