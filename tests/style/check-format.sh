#!/usr/bin/env bash
# Every C++ file of the tree is as clang-format writes it (.clang-format at the
# top). Usage: check-format.sh SOURCE_DIR [CLANG_FORMAT]
# Build trees are left out: they hold generated files and other checkouts.
set -euo pipefail
src=${1:?usage: check-format.sh SOURCE_DIR [CLANG_FORMAT]}
clang_format=${2:-clang-format}
cd "$src"
mapfile -d '' files < <(find . -type d \( -name 'build*' -o -name '.git' \) -prune -o \
  -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
[ "${#files[@]}" -gt 0 ] || { echo "check-format.sh: no C++ files under $src" >&2; exit 1; }
bad=()
for f in "${files[@]}"; do
  "$clang_format" --style=file --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("${f#./}")
done
if [ "${#bad[@]}" -gt 0 ]; then
  echo "${#bad[@]} of ${#files[@]} C++ files are not formatted; run: clang-format -i ${bad[*]}" >&2
  exit 1
fi
echo "all ${#files[@]} C++ files formatted"
