#!/usr/bin/env bash
# Boots a disk image in QEMU x86-64 on the UEFI firmware of Debian's ovmf
# package, with the console on a serial line and no window. `make run` uses it
# interactively; the end-to-end tests start it with their own serial and QMP
# channels, so both boot the machine the same way.
#
# Usage: boot-qemu.sh [options] <disk.img> <state-dir>
#   --secure-boot     the Secure Boot firmware with the package's snakeoil test
#                     keys enrolled (PK, KEK and db)
#   --fresh-vars      start from a new copy of the variable store template
#   --serial-fd N     serial console on the connected socket N (default: the
#                     terminal, multiplexed with the monitor: Ctrl-A X quits)
#   --qmp-fd N        QMP control channel on the connected socket N
# The firmware's variable store is a writable copy kept in <state-dir>; the
# packaged template is only ever read. The disk is opened with snapshot=on, so
# the image on disk is never modified by the guest.
set -euo pipefail

usage() { sed -n '/^# Usage:/,/^# The firmware/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit "${1:-2}"; }

ovmf_dir=${OVMF_DIR:-/usr/share/OVMF}
secure_boot=0
fresh_vars=0
serial_fd=
qmp_fd=
while [ "$#" -gt 0 ]; do
  case $1 in
    --secure-boot) secure_boot=1 ;;
    --fresh-vars) fresh_vars=1 ;;
    --serial-fd) serial_fd=${2:?}; shift ;;
    --qmp-fd) qmp_fd=${2:?}; shift ;;
    -h|--help) usage 0 ;;
    --*) echo "$0: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
  shift
done
[ "$#" -eq 2 ] || usage
disk=$1
state_dir=$2
[ -f "$disk" ] || { echo "$0: no disk image at $disk (run: make image)" >&2; exit 1; }

machine=q35
if [ "$secure_boot" -eq 1 ]; then
  # This firmware keeps its variables behind SMM, so QEMU must emulate SMM
  # and guard the variable flash from non-SMM writes.
  code=$ovmf_dir/OVMF_CODE_4M.snakeoil.fd
  template=$ovmf_dir/OVMF_VARS_4M.snakeoil.fd
  vars=$state_dir/ovmf-vars-snakeoil.fd
  machine=q35,smm=on
  extra=(-global driver=cfi.pflash01,property=secure,value=on)
else
  code=$ovmf_dir/OVMF_CODE_4M.fd
  template=$ovmf_dir/OVMF_VARS_4M.fd
  vars=$state_dir/ovmf-vars.fd
  extra=()
fi
for f in "$code" "$template"; do
  [ -f "$f" ] || { echo "$0: firmware file $f is missing (install Debian's ovmf package)" >&2; exit 1; }
done

mkdir -p "$state_dir"
if [ "$fresh_vars" -eq 1 ] || [ ! -s "$vars" ]; then
  cp "$template" "$vars.tmp"
  chmod u+w "$vars.tmp"
  mv -f "$vars.tmp" "$vars"
fi

# KVM only when the device is there and ours to use; QEMU falls back to the
# next accelerator if KVM still fails to start (nested or restricted hosts).
accel=(-accel tcg)
if [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
  accel=(-accel kvm -accel tcg)
fi

if [ -n "$serial_fd" ]; then
  serial=(-chardev "socket,id=serial0,fd=$serial_fd" -serial chardev:serial0)
else
  serial=(-serial mon:stdio)
fi
control=()
if [ -n "$qmp_fd" ]; then
  control=(-chardev "socket,id=qmp0,fd=$qmp_fd" -mon chardev=qmp0,mode=control)
fi

# QEMU splits option values at commas and reads ",," as a literal one: a path
# with a comma must not add options of its own to the drive.
qemu_path() { printf '%s' "${1//,/,,}"; }

# -nodefaults: no network card (no PXE attempts), no video, no extra disks;
# the virtio disk is then the firmware's first and only boot device.
exec qemu-system-x86_64 \
  -name reboot-stress -machine "$machine" "${accel[@]}" -m 256 \
  -nodefaults -no-user-config -display none \
  -drive "if=pflash,format=raw,unit=0,readonly=on,file=$(qemu_path "$code")" \
  -drive "if=pflash,format=raw,unit=1,file=$(qemu_path "$vars")" \
  -drive "if=virtio,format=raw,snapshot=on,file=$(qemu_path "$disk")" \
  "${extra[@]}" "${serial[@]}" "${control[@]}"
