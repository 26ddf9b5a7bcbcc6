#!/usr/bin/python3
"""check-results.py: checks the log of a reboot-stress job run by lava-run. The command is
reboot_stress_lava/check_results.py, found beside this script (its --help and
docstring say more)."""

import sys

from reboot_stress_lava.check_results import main

sys.exit(main(sys.argv[1:]))
