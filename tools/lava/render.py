#!/usr/bin/python3
"""render.py: renders and checks the LAVA job templates and device dictionaries. The command is
reboot_stress_lava/render.py, found beside this script (its --help and
docstring say more)."""

import sys

from reboot_stress_lava.render import main

sys.exit(main(sys.argv[1:]))
