#!/usr/bin/env bash
# Runs the format benchmarks, then counts instructions per call with callgrind
# (stable on a noisy machine, where times wander).
# Usage: run-bench.sh <format_bench> <work dir> [benchmark flags...]
set -euo pipefail
[ "$#" -ge 2 ] || { echo "usage: $0 <format_bench> <work dir> [benchmark flags...]" >&2; exit 2; }
bench=$1 work=$2
shift 2
mkdir -p "$work"

# glibc groups digits only in a locale that defines the grouping; build one
# beside the bench instead of touching the system's locales.
if [ ! -d "$work/locale/en_US.UTF-8" ]; then
  mkdir -p "$work/locale"
  localedef -i en_US -f UTF-8 "$work/locale/en_US.UTF-8" >/dev/null 2>&1 || [ -d "$work/locale/en_US.UTF-8" ]
fi
export LOCPATH="$work/locale"

# Repetitions in random order spread a busy machine's noise over every
# variant alike; the summary takes each variant's median.
"$bench" --benchmark_repetitions=21 --benchmark_min_time=0.05 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true "$@"

calls=20000
echo
echo "Instructions per call (callgrind, $calls calls after a warm-up; includes the benchmark loop's few)"
for variant in $("$bench" --list-variants); do
  out="$work/callgrind.$(echo "$variant" | tr / .).out"
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out" \
    "$bench" --instructions="$variant" --calls="$calls" >/dev/null 2>"$out.log" ||
    { cat "$out.log" >&2; exit 1; }
  total=$(awk '/^(summary|totals):/ {print $2; exit}' "$out")
  printf '%-22s %8d\n' "$variant" "$((total / calls))"
done
