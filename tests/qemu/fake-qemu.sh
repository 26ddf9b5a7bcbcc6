#!/bin/sh
# Stands in for qemu-system-x86_64: records its command line, says hello on
# the serial descriptor, answers one byte typed there, then fails the way
# QEMU does, with a message on standard error.
printf '%s\n' "$@" > "$FAKE_QEMU_ARGS"
printf 'hello from the guest\r\n' >&3
head -c 1 <&3 >&3
echo "fake-qemu: giving up" >&2
exit 3
