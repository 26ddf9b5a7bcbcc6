"""python3 -m reboot_stress_labgrid: the same as reboot-stress-labgrid."""

import sys

from .cli import main

sys.exit(main())
