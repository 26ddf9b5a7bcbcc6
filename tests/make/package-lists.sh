#!/usr/bin/env bash
# Which package lists (tools/packages/NAME.txt) each Makefile target installs,
# read from `make -n`: `make` and `make image` the build's, `make run` also
# booting's, `make package` also the package's, `make check` and `make test`
# every list. Booting never pulls in what only the tests use (a browser, lab
# tools, lintian).
# Usage: package-lists.sh <source dir>
set -euo pipefail
[ "$#" -eq 1 ] || { echo "usage: $0 <source dir>" >&2; exit 2; }
source_dir=$1
unset MAKEFLAGS MFLAGS MAKELEVEL
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The lists a target's recipes name, sorted; "ALL" for install-deps.sh alone.
lists_of() {
  make -n --no-print-directory -C "$source_dir" "$@" BUILD_DIR=/nonexistent/build BENCH_BUILD_DIR=/nonexistent/bench |
    sed -n 's|^tools/install-deps\.sh *||p' | sed 's/^$/ALL/' | tr ' ' '\n' | sort -u | tr '\n' ' ' | sed 's/ $//'
}

# target | lists
expected=(
  "all|build"
  "image|build"
  "run|boot build"
  "run SECURE_BOOT=1|boot build"
  "package|build package"
  "bench|bench build"
  "test|ALL build"
  "check|ALL build"
)
for row in "${expected[@]}"; do
  IFS='|' read -r target want <<<"$row"
  # shellcheck disable=SC2086 # a target and its variables, as words
  got=$(lists_of $target)
  [ "$got" = "$want" ] || fail "make $target installs the lists '$got', want '$want'"
done

# Every list the Makefile names exists.
for name in $(grep -oE 'install-deps\.sh( [a-z0-9-]+)+' "$source_dir/Makefile" | cut -d' ' -f2- | tr ' ' '\n' | sort -u); do
  [ -f "$source_dir/tools/packages/$name.txt" ] || fail "the Makefile names tools/packages/$name.txt, which does not exist"
done

# What booting installs holds none of the tests' tools.
boot_packages=$(cat "$source_dir/tools/packages/build.txt" "$source_dir/tools/packages/boot.txt" | sed 's/#.*//' | tr -s ' \t' '\n')
for tool in chromium python3-labgrid lava-common lintian libbenchmark-dev valgrind; do
  grep -qx -- "$tool" <<<"$boot_packages" && fail "make run would install $tool, which only the tests use"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "package lists: ${#expected[@]} targets install what they need"
