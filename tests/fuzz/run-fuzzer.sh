#!/usr/bin/env bash
# Runs the format fuzzer for a number of seconds. The corpus lives in the work
# directory: the committed seeds are copied in beside whatever earlier runs
# found, so nothing is ever written into the repository. A crash leaves its
# input in <work>/artifacts/.
# Usage: run-fuzzer.sh <fuzzer> <seeds dir> <dictionary> <work dir> <seconds>
set -euo pipefail
[ "$#" -eq 5 ] || { echo "usage: $0 <fuzzer> <seeds dir> <dictionary> <work dir> <seconds>" >&2; exit 2; }
fuzzer=$1 seeds=$2 dictionary=$3 work=$4 seconds=$5
mkdir -p "$work/corpus" "$work/artifacts"
cp -n "$seeds"/* "$work/corpus/"
# -timeout catches a hang: any input costs a few milliseconds at most, so two
# seconds leaves room for a busy machine and still stops a runaway loop.
exec "$fuzzer" -max_total_time="$seconds" -timeout=2 -max_len=4096 -dict="$dictionary" \
  -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$work/corpus"
