#!/usr/bin/env python3
"""Writes the monitor fuzzer's seed corpus (tests/fuzz/monitor-seeds/).

Real console logs from tests/cycle_monitor/data/ (lines stamped "[  12.345] ")
become byte streams with clock commands for the gaps between lines, cut into
pieces of at most 4 KiB (the fuzz runs' input limit); synthetic streams add
resets, ESC, hangs and broken countdowns. See monitor_fuzzer.cpp for the
layout. Run it again after changing the layout; the seeds are committed:

  PYTHONPATH=tools/lava /usr/bin/python3 tests/fuzz/make_monitor_seeds.py
"""
import glob
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
from reboot_stress_lava import countdown_contract  # tools/lava, on PYTHONPATH

COUNTDOWN = countdown_contract.read()
OUT = os.path.join(HERE, "monitor-seeds")
DATA = os.path.join(HERE, "..", "cycle_monitor", "data")
LIMIT = 4096

TIMED, FROM_START, JOIN, RESETS = 1, 2, 4, 8


def advance(seconds):
    """Clock commands for a gap: (n & 63) * 10^(n >> 6) centiseconds each."""
    out = b""
    centis = round(seconds * 100)
    for scale in (3, 2, 1, 0):
        unit = 10 ** scale
        while centis >= unit:
            n = min(63, centis // unit)
            out += bytes([0xFF, 0x00, (scale << 6) | n])
            centis -= n * unit
    return out


def escape(data):
    return data.replace(b"\xff", b"\xff\xff")


prompt = COUNTDOWN.line


BOOT = b"\x1b[2J\x1b[01;01HBdsDxe: loading Boot0001 \"UEFI Misc Device\" from PciRoot(0x0)/Pci(0x1,0x0)\r\n"
RESET = b"\xff\x01"
ESC = b"\xff\x02"
RECOVERED = b"\xff\x03"


def countdown(prompts=tuple(COUNTDOWN.prompts), esc_at=None):
    out = b""
    for n in prompts:
        out += prompt(n)
        if n == esc_at:
            out += ESC
        out += advance(1.0)
    return out


def from_log(path):
    """One stream per log, cut at line starts into pieces under the limit."""
    pieces, current, last = [], b"", 0.0
    with open(path, "rb") as log:
        for line in log:
            stamp = re.match(rb"\[\s*(\d+\.\d+)\] ", line)
            body = line[stamp.end():] if stamp else line
            step = b""
            if stamp:
                time = float(stamp.group(1))
                step = advance(max(0.0, time - last))
                last = time
            step += escape(body)
            if len(current) + len(step) > LIMIT - 1 and current:
                pieces.append(current)
                current = b""
            current += step[: LIMIT - 1]
    if current:
        pieces.append(current)
    return pieces


seeds = []
for path in sorted(glob.glob(os.path.join(DATA, "*.log"))):
    for piece in from_log(path):
        seeds.append(bytes([TIMED | FROM_START | RESETS]) + piece)
        seeds.append(bytes([0]) + piece)  # the same log replayed without times

three_cycles = b"".join(advance(5) + BOOT + countdown() + RESET for _ in range(3))
seeds += [
    bytes([TIMED | FROM_START | RESETS]) + three_cycles + advance(5) + BOOT + countdown(esc_at=4) + advance(15),
    # A serial line: no resets reported, joined mid-countdown, then a hang.
    bytes([TIMED | JOIN]) + countdown((3, 2, 1)) + advance(5) + countdown() + advance(630) + RECOVERED + advance(5)
    + countdown(),
    # Broken countdowns: a missing prompt, a repeat, out of order, a letter key.
    bytes([TIMED | FROM_START]) + countdown((5, 4, 2, 1)) + BOOT + countdown((5, 4, 4, 3, 5, 2, 1)) + BOOT
    + countdown((5, 4, 3)) + BOOT + countdown((5, 12, 0, 1)),
    # ESC that does not hold: the countdown goes on to a reset, three times.
    bytes([TIMED | FROM_START | RESETS]) + (advance(5) + countdown(esc_at=5) + RESET) * 3,
    # Prompts split by escape sequences and noise, a long line without an end.
    bytes([TIMED | FROM_START]) + b"Press ESC\x1b[1;32m in 5 sec\x1b]0;t\x07ond to terminal stress...\r"
    + advance(1) + b"Press ESC in 4\x00 second to terminal stress...\n" + b"x" * 1500 + prompt(3) + b"\x1bc"
    + prompt(2) + advance(120) + b"\x1b[" + b"9" * 80 + b"H" + prompt(1),
]

os.makedirs(OUT, exist_ok=True)
for old in glob.glob(os.path.join(OUT, "seed-*")):
    os.remove(old)
for i, seed in enumerate(seeds):
    assert len(seed) <= LIMIT, (i, len(seed))
    with open(os.path.join(OUT, "seed-%04d" % i), "wb") as f:
        f.write(seed)
print("wrote %d seeds to %s" % (len(seeds), OUT))
