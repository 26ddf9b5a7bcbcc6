#!/usr/bin/env bash
# A long run on QEMU with the machine's journal and its console both counted:
# a copy of the built image gets a new journal with cycles=CYCLES, cycle-monitor
# boots it (--qemu) until the machine stops itself, then reads the journal
# back from the image (--journal). Prints both counts, the time and every
# disagreement; exits 0 only when both runs passed and the counts agree.
# Not part of `make test`: CYCLES=200 takes about an hour on QEMU without KVM.
# Usage: journal-soak.sh CYCLES [BUILD_DIR] (default build); the work stays in
# BUILD_DIR/soak/journal-<time>. SOAK_SETTINGS="timing=on devices=on" gives
# the machine more settings (each one a `journal new --set`); with timing=on
# the run's firmware boot figures are held against its console boot times
# (boot-time-difference.sh).
set -euo pipefail

usage() { echo "usage: $0 CYCLES [BUILD_DIR]" >&2; exit 2; }
if [ "$#" -lt 1 ] || [ "$#" -gt 2 ]; then usage; fi
cycles=$1
case "$cycles" in '' | *[!0-9]* | 0*) echo "$0: CYCLES is a whole number from 1, not '$cycles'" >&2; exit 2 ;; esac
build=${2:-build}
monitor="$build/cycle-monitor"
image="$build/reboot-stress.img"
for needed in "$monitor" "$image"; do
  [ -e "$needed" ] || { echo "$0: no $needed: build first (make image)" >&2; exit 2; }
done
command -v jq > /dev/null || { echo "$0: jq is needed to read the reports" >&2; exit 2; }

work="$build/soak/journal-$(date -u +%Y%m%dT%H%M%SZ)"
mkdir -p "$work"
# The built image stays as it is: the run writes its journal into a copy.
cp --reflink=auto "$image" "$work/soak.img"
# And the program too: a rebuild during a long soak must not change it mid-run.
cp "$monitor" "$work/cycle-monitor"
monitor="$work/cycle-monitor"
echo "soak: $cycles cycles in $work"
settings=()
timing=0
for setting in ${SOAK_SETTINGS:-}; do
  settings+=(--set "$setting")
  [ "$setting" = timing=on ] && timing=1
done
[ -z "${SOAK_SETTINGS:-}" ] || echo "soak: settings $SOAK_SETTINGS"
"$monitor" journal new "$work/soak.img" --name "journal soak of $cycles cycles" --cycles "$cycles" "${settings[@]}"

# The whole run's budget: a cycle takes 10-25 s on a loaded TCG host; past
# 60 s a cycle plus 10 minutes something is wrong, and cycle-monitor stops
# QEMU with itself.
budget=$((cycles * 60 + 600))
started=$(date +%s)
set +e
timeout --signal=TERM --kill-after=30 "$budget" "$monitor" --qemu "$work/soak.img" --hang-timeout 120 \
  --name journal-soak --json "$work/console.json" --log-dir "$work/logs" > "$work/console.out" 2>&1
console_status=$?
set -e
finished=$(date +%s)
set +e
"$monitor" --journal "$work/soak.img" --name journal-soak --json "$work/journal.json" > "$work/journal.out" 2>&1
journal_status=$?
set -e

field() { [ -s "$1" ] && jq -r "$2" "$1" || echo "?"; }
console_resets=$(field "$work/console.json" '.summary.resets')
journal_resets=$(field "$work/journal.json" '.summary.resets')
echo "console: exit $console_status, resets $console_resets, machine stopped after $(field "$work/console.json" '.summary.machine_stopped_after'), passed $(field "$work/console.json" '.summary.passed')"
echo "journal: exit $journal_status, resets $journal_resets, machine stopped after $(field "$work/journal.json" '.summary.machine_stopped_after'), passed $(field "$work/journal.json" '.summary.passed')"
echo "time: $((finished - started)) s for $cycles cycles (console run)"
if [ "$timing" -eq 1 ] && [ -s "$work/console.json" ]; then
  "$(dirname "$0")/boot-time-difference.sh" "$work/console.json"
fi
disagreements=0
for report in console journal; do
  if [ -s "$work/$report.json" ]; then
    while IFS= read -r line; do
      [ -n "$line" ] || continue
      echo "disagreement ($report report): $line"
      disagreements=$((disagreements + 1))
    done < <(jq -r '.summary.disagreements[]' "$work/$report.json")
  else
    echo "disagreement: no $report report (see $work/$report.out)"
    disagreements=$((disagreements + 1))
  fi
done
if [ "$console_resets" != "$journal_resets" ]; then
  echo "disagreement: the console counted $console_resets resets, the journal $journal_resets"
  disagreements=$((disagreements + 1))
fi
if [ "$console_resets" != "$cycles" ]; then
  echo "disagreement: $cycles cycles asked, the console counted $console_resets"
  disagreements=$((disagreements + 1))
fi
echo "disagreements: $disagreements"
if [ "$console_status" -eq 0 ] && [ "$journal_status" -eq 0 ] && [ "$disagreements" -eq 0 ]; then
  echo "soak passed"
  exit 0
fi
echo "soak FAILED"
exit 1
