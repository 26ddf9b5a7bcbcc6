#!/usr/bin/env bash
# Builds the Debian package from what the build tree holds, with the CPack
# configuration `make package` uses, into WORK/out, and unpacks it into
# WORK/root as a lab host's dpkg would install it.
# Usage: build-package.sh CPACK_CONFIG WORK
set -euo pipefail
config=$1
work=$2
rm -rf "$work"
mkdir -p "$work/out"
cpack --config "$config" -B "$work/out"
shopt -s nullglob
debs=("$work"/out/*.deb)
if [ "${#debs[@]}" -ne 1 ]; then
  echo "build-package.sh: expected one package in $work/out, found ${#debs[@]}" >&2
  exit 1
fi
dpkg-deb -x "${debs[0]}" "$work/root"
echo "unpacked ${debs[0]##*/} into $work/root"
