"""Fills a new lava-server database for the lab of lava-lab, with
lava-server's own management commands in one process (each `lava-server
manage` call would load Django again):

  lab-setup.py --worker NAME --device NAME:DEVICE_TYPE [--device ...]
               --device-type NAME [--device-type ...]

The database tables, a superuser "lab" with an API token, the device types
(their templates must be on DEVICE_TYPES_PATHS), the worker, and the devices
on that worker (their dictionaries must be in DEVICES_PATH), health Good.
Runs with lava-server's settings and database given in the environment
(DJANGO_SETTINGS_MODULE, DATABASE_URL, ...). Prints the tokens as one JSON
object {"user": ..., "token": ..., "worker_token": ...}; exit 1 when a step
fails, 2 for bad input.
"""

import argparse
import io
import json
import re
import sys

import django
from django.core.management import call_command
from django.core.management.base import CommandError

from .command_line import OneLineParser

USER = "lab"


def manage(*args):
    """Runs one `lava-server manage` command; returns what it printed."""
    out = io.StringIO()
    call_command(*args, stdout=out, stderr=out)
    return out.getvalue()


def setup(worker, device_types, devices):
    manage("migrate", "--no-input", "--verbosity", "0")
    manage("users", "add", USER, "--superuser", "--staff")
    token = manage("tokens", "add", "--user", USER).strip()
    for name in device_types:
        manage("device-types", "add", name)
    printed = manage("workers", "add", worker, "--description", "lava-lab's worker")
    match = re.search(r"Token: (\S+)", printed)
    if not match:
        raise CommandError(f"`workers add` printed no token: {printed.strip()!r}")
    for hostname, device_type in devices:
        # Without --offline a new device is online with health Good, so the
        # scheduler starts jobs on it without a health check first.
        manage("devices", "add", hostname, "--device-type", device_type, "--worker", worker)
    return {"user": USER, "token": token, "worker_token": match.group(1)}


def device(value):
    hostname, sep, device_type = value.partition(":")
    if not sep or not hostname or not device_type:
        raise argparse.ArgumentTypeError(f"wants NAME:DEVICE_TYPE, got {value!r}")
    return hostname, device_type


def main(argv):
    parser = OneLineParser(description="Fill a new lava-server database for lava-lab.")
    parser.add_argument("--worker", required=True)
    parser.add_argument("--device-type", action="append", required=True, dest="device_types")
    parser.add_argument("--device", action="append", required=True, type=device, dest="devices")
    args = parser.parse_args(argv)
    django.setup()
    try:
        tokens = setup(args.worker, args.device_types, args.devices)
    except CommandError as exc:
        print(f"lab-setup.py: {exc}", file=sys.stderr)
        return 1
    print(json.dumps(tokens))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
