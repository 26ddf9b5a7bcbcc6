#!/usr/bin/env bash
# Runs the QEMU job through LAVA's real dispatcher (lava-run) without
# changing the host: lava-dispatcher and the Python modules and libraries it
# needs that the host lacks, and lava-server for its device-type templates,
# are downloaded with apt-get and unpacked into <work-dir>; nothing is
# installed. The job's temporary files also stay in <work-dir>.
#
# Usage: lava-check.sh <disk.img> <work-dir> [cycles]
#   cycles   whole countdowns before the one ESC stops (default 2)
# Exit status: 0 passed, 1 the job or a check failed, 2 bad input.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

usage() { echo "usage: $0 <disk.img> <work-dir> [cycles]" >&2; exit 2; }
[ "$#" -ge 2 ] && [ "$#" -le 3 ] || usage
image=$1
work=$2
cycles=${3:-2}
[[ $cycles =~ ^[0-9]+$ ]] || { echo "$0: cycles must be a number, got '$cycles'" >&2; exit 2; }
[ -f "$image" ] || { echo "$0: no disk image at $image (run: make image)" >&2; exit 2; }
[ -f /usr/share/ovmf/OVMF.fd ] || { echo "$0: /usr/share/ovmf/OVMF.fd is missing (install Debian's ovmf)" >&2; exit 2; }
command -v qemu-system-x86_64 >/dev/null || { echo "$0: qemu-system-x86_64 is missing (install qemu-system-x86)" >&2; exit 2; }

started=$(date +%s)
mkdir -p "$work"
work=$(cd "$work" && pwd)
echo "lava-check: unpacking lava-server (templates) and lava-dispatcher into $work"
"$here/unpack-debs.sh" "$work/server" lava-server
"$here/unpack-debs.sh" --with-deps "$work/dispatcher" lava-dispatcher
root=$work/dispatcher/root
export PYTHONPATH="$root/usr/lib/python3/dist-packages"
export LD_LIBRARY_PATH="$root/usr/lib/x86_64-linux-gnu:$root/lib/x86_64-linux-gnu"
export PYTHONDONTWRITEBYTECODE=1

run=$work/run
rm -rf "$run"
mkdir -p "$run/tmp" "$run/output"
image_url=$(/usr/bin/python3 -c 'import pathlib, sys; print(pathlib.Path(sys.argv[1]).resolve().as_uri())' "$image")
/usr/bin/python3 "$here/render.py" job "$here/jobs/qemu.yaml.jinja2" \
  --set "image_url=$image_url" --set "cycles=$cycles" -o "$run/job.yaml"
/usr/bin/python3 "$here/render.py" device "$here/devices/qemu-ovmf-01.jinja2" \
  --device-types "$here/device-types" --device-types "$work/server/root/usr/share/lava-server/device-types" \
  --job "$run/job.yaml" -o "$run/device.yaml"
# The dispatcher keeps a job's files under a fixed system directory joined
# with this prefix; an absolute prefix moves them into the build tree.
printf 'prefix: %s/\n' "$run/tmp" > "$run/dispatcher.yaml"

echo "lava-check: lava-run, $cycles cycles then ESC (log: $run/lava-run.log)"
# The job's own timeouts bound every step; this only stops a stuck dispatcher.
status=0
(cd "$run" && timeout --kill-after=30 1800 /usr/bin/python3 "$root/usr/bin/lava-run" --job-id 1 \
   --output-dir "$run/output" --device "$run/device.yaml" --dispatcher "$run/dispatcher.yaml" \
   "$run/job.yaml") > "$run/lava-run.log" 2>&1 || status=$?
checked=0
/usr/bin/python3 "$here/check-results.py" "$run/lava-run.log" --cycles "$cycles" || checked=$?
elapsed=$(( $(date +%s) - started ))
if [ "$status" -ne 0 ] || [ "$checked" -ne 0 ]; then
  echo "lava-check: FAILED after ${elapsed} s (lava-run exit $status); the end of its log:" >&2
  tail -n 40 "$run/lava-run.log" >&2
  exit 1
fi
echo "lava-check: passed in ${elapsed} s"
