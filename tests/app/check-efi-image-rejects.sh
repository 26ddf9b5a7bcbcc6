#!/usr/bin/env bash
# Shows that check-efi-image.sh catches a wrong image: each header field it
# guards is corrupted in a copy of the image, and every copy must be rejected.
# Usage: check-efi-image-rejects.sh <check-efi-image.sh> <its arguments, image at 5th place>...
set -euo pipefail
checker="$1"
shift
arguments=("$@")
image="${arguments[4]}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
u16() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }
# put <file> <offset> <byte count> <value>: little-endian write in place.
put() {
  local file="$1" offset="$2" count="$3" value="$4" i
  for ((i = 0; i < count; i++)); do
    printf "\\x$(printf '%02x' $(((value >> (8 * i)) & 0xFF)))" |
      dd of="$file" bs=1 seek=$((offset + i)) conv=notrunc status=none
  done
}

pe=$(u32 "$image" 60)      # e_lfanew
optional=$((pe + 24))       # after the signature and the file header
entry=$(u32 "$image" $((optional + 16)))

declare -A corruptions=(
  [machine-i386]="$((pe + 4)) 2 $((0x14C))"
  [pe32-magic]="$optional 2 $((0x10B))"
  [entry-moved]="$((optional + 16)) 4 $((entry + 16))"
  [subsystem-boot-driver]="$((optional + 68)) 2 11"
)

escaped=0
for name in "${!corruptions[@]}"; do
  read -r offset count value <<<"${corruptions[$name]}"
  copy="$scratch/$name.efi"
  cp "$image" "$copy"
  put "$copy" "$offset" "$count" "$value"
  arguments[4]="$copy"
  if "$checker" "${arguments[@]}" >"$scratch/$name.log" 2>&1; then
    echo "not rejected: $name"
    cat "$scratch/$name.log"
    escaped=1
  else
    echo "rejected: $name ($(grep -m1 FAIL "$scratch/$name.log"))"
  fi
done
# The untouched image must still pass, or the rejections prove nothing.
arguments[4]="$image"
"$checker" "${arguments[@]}" >/dev/null || { echo "the unmodified image is rejected"; exit 1; }
exit "$escaped"
