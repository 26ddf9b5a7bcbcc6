#!/usr/bin/python3
"""render.py: renders and checks the LAVA job templates and device dictionaries. The command is
reboot_stress_lava/render.py, found beside this script (its --help and
docstring say more)."""

import sys

# What the command imports beyond Python itself, by the Debian package that
# brings it: a host without one gets a line naming it, not a traceback.
NEEDED = {"jinja2": "python3-jinja2", "yaml": "python3-yaml", "voluptuous": "python3-voluptuous",
          "lava_common": "lava-common"}

try:
    from reboot_stress_lava.render import main
except ModuleNotFoundError as missing:
    top = (missing.name or "").partition(".")[0]
    if top in NEEDED:
        print(f"render.py: needs Debian's {NEEDED[top]} (the Python module {top} is missing): "
              f"apt-get install {NEEDED[top]}", file=sys.stderr)
    else:
        print(f"render.py: {missing}: its own modules are not beside it", file=sys.stderr)
    sys.exit(2)

sys.exit(main(sys.argv[1:]))
