#!/usr/bin/env bash
# The Makefile with awkward build directories, in a scratch copy of it (with a
# stand-in tools/install-deps.sh) so that a fault deletes only scratch files:
# a path with whitespace or a quote, or one holding the sources, is refused
# with one line before any recipe runs; any other path reaches the shell as
# one quoted word, for every target.
# Usage: build-dir-paths.sh <Makefile>
set -euo pipefail
[ "$#" -eq 1 ] || { echo "usage: $0 <Makefile>" >&2; exit 2; }
makefile=$1
# Run under `make test`, the parent make's settings (its jobserver) must not
# reach the make under test.
unset MAKEFLAGS MFLAGS MAKELEVEL
scratch=$(mktemp -d "${TMPDIR:-/tmp}/build-dir-paths.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
repo=$scratch/repo

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Files a split or unquoted path would hit: `old` and `build` for "old build",
# the sources for a build directory that holds them.
fresh_repo() {
  rm -rf "$repo"
  mkdir -p "$repo/tools" "$repo/build"
  cp "$makefile" "$repo/Makefile"
  printf '#!/bin/sh\nexit 0\n' >"$repo/tools/install-deps.sh"
  chmod +x "$repo/tools/install-deps.sh"
  echo keep >"$repo/old"
  echo keep >"$repo/build/keep"
  echo keep >"$repo/sources.cpp"
}
untouched() {
  [ "$(cat "$repo/old" 2>/dev/null)" = keep ] && [ "$(cat "$repo/build/keep" 2>/dev/null)" = keep ] &&
    [ "$(cat "$repo/sources.cpp" 2>/dev/null)" = keep ] && [ -f "$repo/Makefile" ]
}

# target | variable | value | message (grep -E)
refused=(
  "clean|BUILD_DIR|old build|BUILD_DIR 'old build' contains whitespace or a quote"
  "configure|BUILD_DIR|old build|BUILD_DIR 'old build' contains whitespace or a quote"
  "clean|BUILD_DIR|old	build|BUILD_DIR 'old	build' contains whitespace or a quote"
  "clean|BUILD_DIR|old'build|BUILD_DIR 'old'build' contains whitespace or a quote"
  "bench|BENCH_BUILD_DIR|old build|BENCH_BUILD_DIR 'old build' contains whitespace or a quote"
  "clean|BUILD_DIR||BUILD_DIR is empty"
  "clean|BUILD_DIR|$repo|BUILD_DIR '.*/repo' holds the sources"
  "clean|BUILD_DIR|..|BUILD_DIR '..' holds the sources"
  "clean|BUILD_DIR|/|BUILD_DIR '/' holds the sources"
)
for row in "${refused[@]}"; do
  IFS='|' read -r target variable value want <<<"$row"
  fresh_repo
  status=0
  make --no-print-directory -C "$repo" "$target" "$variable=$value" >"$scratch/out" 2>&1 || status=$?
  name="make $target $variable='$value'"
  [ "$status" -eq 2 ] || fail "$name: exit $status, want 2"
  [ "$(wc -l <"$scratch/out")" -eq 1 ] || fail "$name: not one line: $(cat "$scratch/out")"
  grep -Eq -- "$want" "$scratch/out" || fail "$name: '$(cat "$scratch/out")' does not match '$want'"
  untouched || fail "$name: touched a file outside the build tree"
done

# A path the shell would otherwise read as two commands is one word in every
# recipe: clean removes exactly that directory and runs nothing else...
fresh_repo
odd='b;touch>injected'
mkdir -p "$repo/$odd/sub"
make --no-print-directory -C "$repo" clean "BUILD_DIR=$odd" >/dev/null 2>&1 || fail "make clean BUILD_DIR='$odd' failed"
[ ! -e "$repo/$odd" ] || fail "make clean left BUILD_DIR='$odd' behind"
[ ! -e "$repo/injected" ] && [ ! -e "$repo/b" ] || fail "make clean BUILD_DIR='$odd' ran a second command"
untouched || fail "make clean BUILD_DIR='$odd' touched a file outside the build tree"

# ...and every path written by every target is quoted whole.
all_targets=(all configure test package clean fuzz bench image sign run lava-check)
make -n --no-print-directory -C "$repo" "${all_targets[@]}" "BUILD_DIR=$odd" "BENCH_BUILD_DIR=$odd" >"$scratch/dry" 2>&1 ||
  fail "make -n failed: $(cat "$scratch/dry")"
grep -Fq -- "$odd" "$scratch/dry" || fail "make -n shows no build path at all"
unquoted=$(grep -oE -- ".?b;touch" "$scratch/dry" | grep -v "^'" || true)
[ -z "$unquoted" ] || fail "unquoted build paths in: $(grep -F -- "$odd" "$scratch/dry" | grep -vF -- "'$odd")"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "Makefile: ${#refused[@]} refused build directories, quoted paths in ${#all_targets[@]} targets"
