#!/usr/bin/env bash
# Checks that the linked image is an x86-64 EFI application the firmware can
# load anywhere: PE32+, machine 0x8664, subsystem 10, entry at
# RebootStressEntry, base relocations, no imports, no global constructors, and
# (through check-freestanding.sh) no SSE/x87 instruction and no missing symbol.
# Usage: check-efi-image.sh <llvm-readobj> <llvm-objdump> <llvm-nm> <check-freestanding.sh>
#                           <image.efi> <image.map> <object>...
set -euo pipefail
readobj="$1" objdump="$2" nm="$3" freestanding="$4" image="$5" map="$6"
shift 6
objects=("$@")

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

headers=$("$readobj" --file-headers "$image") || { echo "FAIL: $image is not a readable PE image"; exit 1; }
field() { awk -v name="$1:" '$1 == name { print $2; exit }' <<<"$headers"; }

grep -q '^  Magic: 0x20B$' <<<"$headers" || fail "not PE32+ (optional header magic is not 0x20B)"
grep -qE '^  Machine: .*\(0x8664\)$' <<<"$headers" || fail "machine is not x86-64 (0x8664)"
grep -qE '^  Subsystem: .*\(0xA\)$' <<<"$headers" || fail "subsystem is not EFI application (10)"

entry=$(field AddressOfEntryPoint)
base=$(field ImageBase)
# Map line: <section:offset> <symbol> <address with base> <object>
symbol_address=$(awk '$2 == "RebootStressEntry" { print $3; exit }' "$map")
if [ -z "$symbol_address" ]; then
  fail "RebootStressEntry is not in the map $map"
elif [ $((0x$symbol_address - base)) -ne $((entry)) ]; then
  fail "entry point $entry is not RebootStressEntry (RVA $(printf '0x%X' $((0x$symbol_address - base))))"
fi

[ $(($(field BaseRelocationTableSize))) -gt 0 ] || fail "no base relocation directory"
"$readobj" --sections "$image" | grep -qE 'Name: \.reloc ' || fail "no .reloc section"
relocations=$("$readobj" --coff-basereloc "$image" | grep -c 'Type: DIR64' || true)
[ "$relocations" -gt 0 ] || fail "no 64-bit base relocation entries"
[ $(($(field ImportTableSize))) -eq 0 ] || fail "the image imports symbols; firmware loads no libraries"

# Constructors would be registered in .CRT$XC* sections, which nothing here runs.
if "$objdump" -h "${objects[@]}" | grep -qE '\.CRT\$X[CI]|\.ctors|\.init_array'; then
  fail "an object registers a global constructor"
fi

"$freestanding" "$nm" "$objdump" "$image" "${objects[@]}" || fail "not freestanding"

size=$(wc -c <"$image")
if [ "$failures" -gt 0 ]; then
  echo "$image: $failures check(s) failed"
  exit 1
fi
echo "$image: PE32+ EFI application for x86-64, entry RebootStressEntry at $entry, $relocations base relocations, $size bytes"
