#!/usr/bin/python3
"""patch-lava.py: adjusts an unpacked LAVA to run from the build tree. The command is
reboot_stress_lava/patch_lava.py, found beside this script (its --help and
docstring say more)."""

import sys

from reboot_stress_lava.patch_lava import main

sys.exit(main(sys.argv[1:]))
