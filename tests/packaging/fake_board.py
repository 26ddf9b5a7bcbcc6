"""A board on a console program's standard input and output, for the unit's
commands run by hand: it boots and counts down, again and again, until ESC
arrives; then it shows its menu and waits, quiet, for its input to close.
Usage: fake_board.py LAVA_TOOLS_DIR (tools/lava, where reboot_stress_lava is)
"""

import os
import select
import sys
import time

sys.path.insert(0, sys.argv[1])
from reboot_stress_lava import countdown_contract  # noqa: E402

countdown = countdown_contract.read()
out = sys.stdout.buffer


def esc_within(seconds):
    """Whether ESC came within `seconds`; an input closed ends the board."""
    ready, _, _ = select.select([sys.stdin], [], [], seconds)
    if not ready:
        return False
    data = os.read(sys.stdin.fileno(), 64)
    if not data:
        sys.exit(0)
    return countdown.esc in data


for boot in range(200):
    out.write(b'\x1b[2J\x1b[01;01HBdsDxe: starting Boot0001 "UEFI Misc Device"\r\n')
    out.flush()
    time.sleep(0.2)
    for seconds in countdown.prompts:
        out.write(countdown.line(seconds))
        out.flush()
        if esc_within(0.1):
            out.write(b'BdsDxe: loading Boot0000 "UiApp"\r\n')
            out.flush()
            while True:
                esc_within(60)
    time.sleep(0.3)
