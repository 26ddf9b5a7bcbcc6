#!/usr/bin/env bash
# Runs a fuzzer (format or monitor) for a number of seconds. The corpus lives
# in the work directory: the committed seeds are copied in beside whatever earlier runs
# found, so nothing is ever written into the repository. A crash leaves its
# input in <work>/artifacts/.
# Usage: run-fuzzer.sh <fuzzer> <seeds dir> <dictionary> <work dir> <seconds>
set -euo pipefail
[ "$#" -eq 5 ] || { echo "usage: $0 <fuzzer> <seeds dir> <dictionary> <work dir> <seconds>" >&2; exit 2; }
fuzzer=$1 seeds=$2 dictionary=$3 work=$4 seconds=$5
mkdir -p "$work/corpus" "$work/artifacts"
cp -n "$seeds"/* "$work/corpus/"
# -timeout catches a hang. Any input costs a few milliseconds at most, but the
# limit is wall-clock time, and on an overloaded machine a 12 ms input was seen
# to pass two seconds; ten still stops any runaway loop.
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -max_len=4096 -dict="$dictionary" \
  -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$work/corpus"
