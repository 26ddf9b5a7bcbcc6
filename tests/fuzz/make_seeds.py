#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus (tests/fuzz/seeds/) from the directive grammar.

Each seed is: two bytes of small-capacity seed, the format, a zero byte, and a
value pool (see format_fuzzer.cpp for the layout). Run it again after changing
the grammar or the input layout; the seeds are committed.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "seeds")


def word(value):
    return struct.pack("<Q", value & 0xFFFFFFFFFFFFFFFF)


def narrow_text(text, selector=1):
    data = text.encode("latin-1")
    return bytes([selector, len(data)]) + data  # the last unit becomes the terminator


def wide_text(text, selector=1):
    data = b"".join(struct.pack("<H", ord(c)) for c in text)
    return bytes([selector, len(text)]) + data


GUID = bytes([1]) + bytes.fromhex("61DFE48BCA93D211AA0D00E098032B8C")
TIME = bytes([1]) + struct.pack("<HBBBB", 2024, 3, 7, 9, 5)

INTEGERS = [0, 7, -1, 42, -42, 1234567, -1234567, 0x7FFFFFFF, 0x80000000, 0x8000000000000000,
            0xFFFFFFFFFFFFFFFF, 0x123456789ABCDEF0, 1000, 999]
STATUSES = [0, 5, 6, 0x8000000000000001, 0x8000000000000021, 0x8000000000000022, 0x123456789]

seeds = []


def add(fmt, pool=b"", capacity=0xFFFF):
    if isinstance(fmt, str):
        fmt = fmt.encode("latin-1")
    seeds.append(struct.pack("<H", capacity) + fmt + b"\0" + pool)


flag_sets = ["", "-", "+", " ", "0", ",", "l", "+,", "-0", " 0", ",l", "+ ,0l"]
fields = ["", "5", "08", ".3", "5.2", ".0", ".", "*", ".*", "*.*", "20.15"]

for conversion, values in [("d", INTEGERS), ("u", INTEGERS), ("x", INTEGERS), ("X", INTEGERS), ("p", INTEGERS)]:
    # Every flag set with a few of the field forms, rotating so each form is seen.
    for index, flags in enumerate(flag_sets):
        for field in (fields[(index + k * 4) % len(fields)] for k in range(3)):
            pool = b"".join(word(v) for v in ([6] if "*" in field else [])
                            + ([3] if field.count("*") == 2 else []) + [values[len(seeds) % len(values)]])
            add("%" + flags + field + conversion + "|", pool)

for conversion, make in [("s", wide_text), ("S", wide_text), ("a", narrow_text)]:
    for field in ["", "5", "-5", ".1", ".", ".5", "7.5", "-7.5", "20", "-20", ".0", "*", ".*"]:
        pool = (word(4) if "*" in field else b"") + make("abcdef")
        add("%" + field + conversion + "|", pool)
        add("%" + field + conversion + "|", (word(4) if "*" in field else b"") + bytes([0]))  # null
    add("%.4" + conversion + "|", bytes([9]) + (b"abcd" if conversion == "a" else "abcd".encode("utf-16-le")))

for field in ["", "3", "-3", ".0", ".3", "5.0"]:
    for value in [0x41, 0x263A, 0x12345, 0, 0x10000, 0x100]:
        add("%" + field + "c|", word(value))

for field in ["", "20", "-20", ".3", ".10", "012", "+"]:
    for status in STATUSES:
        add("%" + field + "r|", word(status))

for field in ["", "40", ".3", ".40", "-40.38"]:
    add("%" + field + "g|", GUID)
    add("%" + field + "g|", bytes([0]))
    add("%" + field + "t|", TIME)
    add("%" + field + "t|", bytes([0]))
add("%t", bytes([1]) + struct.pack("<HBBBB", 65535, 255, 255, 255, 255))

# Literals, line ends, unfinished directives and 16-bit units.
for fmt in ["", "a\nb", "a\n\rb", "a\rb", "a\r\rb", "a%5\nb", "%.1\n|", "%.0\n|", "%-5\n|", "%%", "%5%",
            "%-5%|", "%.3q|", "%.0%|", "%q", "%hd", "%#x", "end%", "end%5", "%5-0d|", "%*5d|", "%5.2.3d|",
            "Press ESC in %d second to terminal stress...\n", "\x80\xff%c"]:
    add(fmt, word(7) + word(3) + word(7))
add(b"A\xfe\x01\x00B\xfe\x26\x3a\xfe\x01\x0aC%d\xfe\x01\x25d", word(42) + word(43))
add("%*d|", word(0xFFFFFFFFFFFFFFFA) + word(42))
add("%*d|", word(0xFFFFFFFA) + word(42))
add("%5.*d|", word(0xFFFFFFFFFFFFFFFF) + word(42))
add("%.*s|", word(0xFFFFFFFFFFFFFFFF) + wide_text("abc"))
add("%99999999999999999999999d|", word(1))

# Small capacities cut fields in the middle.
for capacity in [0, 1, 2, 3, 4, 9, 10]:
    add("ab\ncd%,d %g", word(1234567) + GUID, capacity)

os.makedirs(OUT, exist_ok=True)
for name in os.listdir(OUT):
    os.remove(os.path.join(OUT, name))
for index, seed in enumerate(seeds):
    with open(os.path.join(OUT, "seed-%04d" % index), "wb") as f:
        f.write(seed)
print("wrote %d seeds to %s" % (len(seeds), OUT), file=sys.stderr)
