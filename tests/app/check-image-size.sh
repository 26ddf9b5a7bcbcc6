#!/usr/bin/env bash
# Fails when the linked image is larger than the limit: the image is flashed,
# measured and signed, so its size is watched like any other output.
# Usage: check-image-size.sh <image.efi> <largest size in bytes>
set -euo pipefail
[ "$#" -eq 2 ] || { echo "usage: $0 <image.efi> <largest size in bytes>" >&2; exit 2; }
image=$1 limit=$2
[ -f "$image" ] || { echo "FAIL: $image does not exist"; exit 1; }
size=$(wc -c <"$image")
if [ "$size" -gt "$limit" ]; then
  echo "FAIL: $image is $size bytes, more than the $limit allowed"
  exit 1
fi
echo "$image: $size bytes, within $limit"
