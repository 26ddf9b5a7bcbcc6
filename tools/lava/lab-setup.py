#!/usr/bin/python3
"""lab-setup.py: fills a new lava-server database for the lab of lava-lab. The command is
reboot_stress_lava/lab_setup.py, found beside this script (its --help and
docstring say more)."""

import sys

from reboot_stress_lava.lab_setup import main

sys.exit(main(sys.argv[1:]))
