#!/usr/bin/env bash
# systemd-analyze verify on cycle-monitor@.service as the package installs it,
# for an instance (a template is verified through one). No systemd has to run:
# the verify root is the unpacked package plus what the unit needs of a host
# (this host's own units for its targets, mkdir and ln), and the man page its
# Documentation= names is looked up in the package. verify reports many
# problems (unknown keys, bad values) only as warnings with status 0, so any
# output at all fails.
# Usage: check-systemd-unit.sh PACKAGE_ROOT WORK
set -euo pipefail
package_root=$1
work=$2
root=$work/verify-root
rm -rf "$root"
mkdir -p "$root/lib/systemd" "$root/bin"
cp -a "$package_root/." "$root/"
cp -a /lib/systemd/system "$root/lib/systemd/"
cp /bin/mkdir /bin/ln "$root/bin/"

status=0
for unit in cycle-monitor@board07.service 'cycle-monitor@lab\x2drack-3.service'; do
  output=$(MANPATH="$root/usr/share/man" systemd-analyze verify --root="$root" "$unit" 2>&1) || status=$?
  if [ "$status" -ne 0 ] || [ -n "$output" ]; then
    echo "systemd-analyze verify $unit: status $status"
    echo "$output"
    exit 1
  fi
  echo "systemd-analyze verify $unit: clean"
done

# The hardening, as systemd rates it (lower is better, 10 is none at all).
security=$(systemd-analyze security --offline=true --root="$root" cycle-monitor@board07.service 2>&1 | tail -1)
echo "$security"
exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$security")
if [ -z "$exposure" ] || ! awk -v e="$exposure" 'BEGIN { exit !(e <= 4.0) }'; then
  echo "check-systemd-unit.sh: exposure '${exposure}' is above 4.0: hardening was lost" >&2
  exit 1
fi
