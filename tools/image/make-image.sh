#!/usr/bin/env bash
# Builds a bootable disk image around a UEFI application, without root and
# without loop mounts: a GPT disk with one EFI system partition (FAT32, at a
# 1 MiB offset) that holds the application at the removable-media path
# \EFI\BOOT\BOOTX64.EFI, so firmware boots it with no boot entry configured.
# Files given after the output (the cycle journal, reboot-stress.jnl, and a
# settings file, reboot-stress.conf) go beside the application under their own
# names, whole: the journal is written at its full size here, so the machine
# only ever overwrites it in place.
#
# Usage: make-image.sh <application.efi> <output.img> [<file beside it>...]
set -euo pipefail

if [ "$#" -lt 2 ]; then
  echo "usage: $0 <application.efi> <output.img> [<file beside it>...]" >&2
  exit 2
fi
efi=$1
out=$2
shift 2
[ -f "$efi" ] || { echo "$0: no such application: $efi" >&2; exit 1; }
for extra in "$@"; do
  [ -f "$extra" ] || { echo "$0: no such file: $extra" >&2; exit 1; }
done

# 64 MiB keeps the ESP above the FAT32 cluster minimum with 512-byte clusters
# (some firmware refuses FAT12/16 ESPs); the file itself stays sparse.
readonly sector=512
readonly disk_mib=64
readonly disk_sectors=$((disk_mib * 1024 * 1024 / sector))
readonly first_sector=2048                              # 1 MiB
readonly last_sector=$((disk_sectors - 2048 - 1))       # leave 1 MiB for the backup GPT
readonly part_sectors=$((last_sector - first_sector + 1))

for tool in sgdisk mkfs.fat mmd mcopy; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing: tools/packages/build.txt provides it (tools/install-deps.sh build)" >&2; exit 1; }
done

# Build beside the target and rename at the end, so a failed run never leaves
# a half-written image under the final name.
mkdir -p "$(dirname "$out")"
work=$(mktemp -d "$(dirname "$out")/.image.XXXXXX")
trap 'rm -rf "$work"' EXIT
disk=$work/disk.img
fat=$work/esp.img

truncate -s "$((disk_sectors * sector))" "$disk"
sgdisk --clear \
  --new=1:"$first_sector":"$last_sector" \
  --typecode=1:EF00 \
  --change-name=1:"EFI system partition" \
  "$disk" >/dev/null

truncate -s "$((part_sectors * sector))" "$fat"
mkfs.fat -F 32 -S "$sector" -s 1 -n REBOOTSTRES "$fat" >/dev/null
export MTOOLS_SKIP_CHECK=1
mmd -i "$fat" ::/EFI ::/EFI/BOOT
mcopy -i "$fat" "$efi" ::/EFI/BOOT/BOOTX64.EFI
for extra in "$@"; do
  mcopy -i "$fat" "$extra" "::/EFI/BOOT/$(basename "$extra")"
done

dd if="$fat" of="$disk" bs="$sector" seek="$first_sector" conv=notrunc,sparse status=none
sgdisk --verify "$disk" >/dev/null || { echo "$0: partition table check failed" >&2; exit 1; }
mv -f "$disk" "$out"
