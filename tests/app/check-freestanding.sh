#!/usr/bin/env bash
# Checks firmware objects or images: every symbol they use is defined among
# them, and no instruction touches SSE/AVX or x87 state.
# Usage: check-freestanding.sh <llvm-nm> <llvm-objdump> <file>...
set -euo pipefail
nm="$1" objdump="$2"
shift 2
[ "$#" -gt 0 ] || { echo "no files to check" >&2; exit 2; }

status=0
objects=()
for file in "$@"; do
  case "$file" in *.obj | *.o) objects+=("$file") ;; esac
done
if [ "${#objects[@]}" -gt 0 ]; then
  defined=$("$nm" --defined-only "${objects[@]}" 2>/dev/null | awk 'NF >= 3 {print $3}' | sort -u)
  undefined=$("$nm" --undefined-only "${objects[@]}" 2>/dev/null | awk 'NF >= 2 {print $NF}' | sort -u)
  missing=$(comm -23 <(echo "$undefined") <(echo "$defined") | sed '/^$/d' || true)
  if [ -n "$missing" ]; then
    echo "undefined symbols (would need a runtime library):"
    echo "$missing"
    status=1
  fi
fi

# xmm/ymm/zmm registers, MMX, and x87 mnemonics (f-prefixed stack operations).
forbidden=$("$objdump" -d --no-show-raw-insn "$@" |
  grep -E $'\t' | grep -iE '%?[xyz]mm[0-9]|%?mm[0-7]\b|\t(fld|fst|fild|fist|fadd|fsub|fmul|fdiv|fcom|fxch|fninit|finit|fnstcw|fldcw|fxsave|fxrstor|emms)' || true)
if [ -n "$forbidden" ]; then
  echo "floating-point or vector instructions found:"
  echo "$forbidden" | head -20
  status=1
fi
[ "$status" -eq 0 ] && echo "checked $# file(s): freestanding, general-purpose registers only"
exit "$status"
