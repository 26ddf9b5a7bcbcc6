#!/usr/bin/env bash
# Times cycle-monitor --lava-log on a generated log of a big LAVA job and
# gives its peak memory; then a log of one huge line, refused at the record
# cap in bounded memory. The logs are made here, in the work dir, not stored.
# Usage: run-lava-bench.sh <cycle-monitor> <lava_log_gen> <work dir> [cycles]
set -euo pipefail
[ "$#" -ge 3 ] || { echo "usage: $0 <cycle-monitor> <lava_log_gen> <work dir> [cycles]" >&2; exit 2; }
monitor=$1 gen=$2 work=$3 cycles=${4:-61000}
mkdir -p "$work"
log="$work/lava-$cycles.yaml"
[ -s "$log" ] || "$gen" "$cycles" "$log"
bytes=$(stat -c %s "$log")
records=$(wc -l <"$log")

# One run: its status, wall seconds, peak resident memory and CPU seconds
# (GNU time); on a shared machine the CPU seconds say more than the wall's.
measure() {
  local name=$1
  shift
  local status=0
  /usr/bin/time -f '%e %M %U %S' -o "$work/time.out" "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  # A failed command gets a line of its own first.
  read -r seconds rss_kb user sys < <(tail -1 "$work/time.out")
  echo "$status $seconds $rss_kb $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')"
}

read -r status seconds rss_kb cpu < <(measure big "$monitor" --lava-log "$log" --json "$work/big.json")
counted=$(jq -e .summary.cycles "$work/big.json") ||
  { cat "$work/big.err" >&2; exit 1; }
awk -v b="$bytes" -v r="$records" -v s="$seconds" -v m="$rss_kb" -v st="$status" -v c="$counted" -v cpu="$cpu" 'BEGIN {
  printf "lava-log %.1f MB, %d records: %.2f s (%.1f MB/s), CPU %.2f s (%.1f MB/s), peak RSS %.1f MB, exit %d, %s cycles\n",
    b / 1e6, r, s, b / 1e6 / s, cpu, b / 1e6 / cpu, m / 1024, st, c }'

line="$work/one-line.yaml"
[ -s "$line" ] || { printf -- '- {"dt": "2026-12-15T17:05:16.742227", "lvl": "target", "msg": "'
  head -c 200000000 /dev/zero | tr '\0' 'x'; printf '"}\n'; } >"$line"
read -r status seconds rss_kb cpu < <(measure line "$monitor" --lava-log "$line" --json "$work/line.json")
printf 'one line of %.1f MB: %.2f s, peak RSS %.1f MB, exit %d: %s\n' "$(stat -c %s "$line" | awk '{print $1 / 1e6}')" \
  "$seconds" "$(awk -v m="$rss_kb" 'BEGIN { print m / 1024 }')" "$status" "$(head -c 200 "$work/line.err")"
