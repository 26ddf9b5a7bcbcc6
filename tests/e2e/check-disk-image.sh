#!/usr/bin/env bash
# Checks a disk image built by make-image.sh the way a strict firmware would
# see it: a valid GPT whose only partition is an EFI system partition at a
# 1 MiB offset, a clean FAT32 file system in it, and the application at
# \EFI\BOOT\BOOTX64.EFI, byte for byte.
#
# Usage: check-disk-image.sh <disk.img> <application.efi>
set -euo pipefail
[ "$#" -eq 2 ] || { echo "usage: $0 <disk.img> <application.efi>" >&2; exit 2; }
disk=$1
efi=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sgdisk --verify "$disk" >"$work/verify" 2>&1 || fail "GPT does not verify: $(cat "$work/verify")"
partitions=$(sgdisk --print "$disk" | awk '/^ +[0-9]+ /' | wc -l)
[ "$partitions" -eq 1 ] || fail "expected one partition, found $partitions"
info=$(sgdisk --info=1 "$disk")
grep -q '^Partition GUID code: C12A7328-F81F-11D2-BA4B-00A0C93EC93B' <<<"$info" ||
  fail "partition 1 is not an EFI system partition: $info"
first=$(awk '/^First sector:/ {print $3}' <<<"$info")
last=$(awk '/^Last sector:/ {print $3}' <<<"$info")
[ "$first" -eq 2048 ] || fail "the partition starts at sector $first, not at 1 MiB"

dd if="$disk" of="$work/esp" bs=512 skip="$first" count="$((last - first + 1))" status=none
fsck.fat -n "$work/esp" >"$work/fsck" 2>&1 || fail "the file system is not clean: $(cat "$work/fsck")"
# The FAT32 boot sector names its type at offset 82.
[ "$(dd if="$work/esp" bs=1 skip=82 count=8 status=none)" = "FAT32   " ] || fail "the file system is not FAT32"

MTOOLS_SKIP_CHECK=1 mcopy -n -i "$work/esp" ::/EFI/BOOT/BOOTX64.EFI "$work/BOOTX64.EFI" ||
  fail "no \\EFI\\BOOT\\BOOTX64.EFI"
cmp -s "$work/BOOTX64.EFI" "$efi" || fail "\\EFI\\BOOT\\BOOTX64.EFI differs from $efi"
echo "ok: GPT, ESP at 1 MiB ($((last - first + 1)) sectors), FAT32, BOOTX64.EFI matches $efi"
