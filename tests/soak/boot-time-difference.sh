#!/usr/bin/env bash
# How the machine's own boot figure compares with the boot time the monitor
# saw on the console, over a run with timing=on: from its JSON report, the
# difference (the firmware's time to the application, on the counter's source
# its time since reset at entry, less the console's boot time) of every cycle
# that has both, as its median and interquartile range, with how many cycles
# had their figures flagged (a flagged figure is counted here all the same:
# the point is to see how far off it is).
# Usage: boot-time-difference.sh REPORT.json
set -euo pipefail

if [ "$#" -ne 1 ]; then echo "usage: $0 REPORT.json" >&2; exit 2; fi
command -v jq > /dev/null || { echo "$0: jq is needed to read the report" >&2; exit 2; }
[ -r "$1" ] || { echo "$0: cannot read $1" >&2; exit 2; }

jq -r '
  # The p-th quantile of sorted numbers, interpolated linearly between the two
  # nearest (as the reports'"'"' percentiles).
  def quantile(p): ((length - 1) * p) as $h | ($h | floor) as $l
    | .[$l] + ($h - $l) * (.[([$l + 1, length - 1] | min)] - .[$l]);
  def ms: . * 1000 | round | tostring + " ms";
  [.cycles[] | select(.firmware_boot != null)] as $seen
  | [.cycles[] | select(.firmware_boot.application_ms != null and .boot_time_s != null)
   | .firmware_boot.application_ms / 1000 - .boot_time_s] | sort as $d
  | if ($d | length) == 0 then "no cycle has both the firmware'"'"'s figure and the console'"'"'s boot time"
    else
      "firmware minus console boot time over \($d | length) cycles: median \($d | quantile(0.5) | ms), "
      + "IQR \(($d | quantile(0.75)) - ($d | quantile(0.25)) | ms) "
      + "(p25 \($d | quantile(0.25) | ms), p75 \($d | quantile(0.75) | ms), "
      + "min \($d[0] | ms), max \($d[-1] | ms))\n"
      + "source: \([$seen[].firmware_boot.source] | unique | join(", ")); "
      + "flagged: \([$seen[] | select(.firmware_boot.flags | length > 0)] | length) of \($seen | length) cycles"
      + " (\([$seen[].firmware_boot.flags[]] | group_by(.) | map("\(.[0]) \(length)") | join(", ")))"
    end' "$1"
