#!/usr/bin/python3
"""lab-results.py: reads a finished job back from lava-server's REST API and checks it. The command is
reboot_stress_lava/lab_results.py, found beside this script (its --help and
docstring say more)."""

import sys

from reboot_stress_lava.lab_results import main

sys.exit(main(sys.argv[1:]))
