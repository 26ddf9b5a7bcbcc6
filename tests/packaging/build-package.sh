#!/usr/bin/env bash
# Builds the Debian packages from what the build tree holds, with the CPack
# configuration `make package` uses, into WORK/out, and unpacks them into
# WORK/root as a lab host's dpkg would install both.
# Usage: build-package.sh CPACK_CONFIG WORK
set -euo pipefail
config=$1
work=$2
rm -rf "$work"
mkdir -p "$work/out"
cpack --config "$config" -B "$work/out"
shopt -s nullglob
debs=("$work"/out/*.deb)
if [ "${#debs[@]}" -ne 2 ]; then
  echo "build-package.sh: expected two packages in $work/out, found ${#debs[@]}" >&2
  exit 1
fi
for deb in "${debs[@]}"; do
  dpkg-deb -x "$deb" "$work/root"
  echo "unpacked ${deb##*/} into $work/root"
done
