#!/usr/bin/env bash
# Which package lists (tools/packages/NAME.txt) each Makefile target installs,
# read from `make -n`: `make` and `make image` the build's, `make run` also
# booting's, `make package` also the package's, `make check` and `make test`
# every list; each before it configures or builds anything. Booting never
# pulls in what only the tests use (a browser, lab tools, lintian).
# Given the build tree too, the outside programs the configuration found
# (cmake/OutsidePrograms.cmake records them): each is owned by a package named
# in the list its find_outside_program() call names, and no CMake file finds a
# program any other way.
# Usage: package-lists.sh <source dir> [<build dir>]
set -euo pipefail
[ "$#" -eq 1 ] || [ "$#" -eq 2 ] || { echo "usage: $0 <source dir> [<build dir>]" >&2; exit 2; }
source_dir=$1
build_dir=${2:-}
unset MAKEFLAGS MFLAGS MAKELEVEL
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The recipes a target runs, in order.
recipes_of() {
  make -n --no-print-directory -C "$source_dir" "$@" BUILD_DIR=/nonexistent/build BENCH_BUILD_DIR=/nonexistent/bench
}
# The lists a target's recipes name, sorted; "ALL" for install-deps.sh alone.
lists_of() {
  recipes_of "$@" | sed -n 's|^tools/install-deps\.sh *||p' | sed 's/^$/ALL/' | tr ' ' '\n' | sort -u | tr '\n' ' ' | sed 's/ $//'
}

# target | lists
expected=(
  "all|build"
  "image|build"
  "run|boot build"
  "run SECURE_BOOT=1|boot build"
  "package|build package"
  "bench|bench build"
  "soak|boot build soak"
  "test|ALL build"
  "check|ALL build"
  "sign|boot build"
  "lava-check|build lab"
  "lava-lab|boot build lab lava-server"
)
for row in "${expected[@]}"; do
  IFS='|' read -r target want <<<"$row"
  # shellcheck disable=SC2086 # a target and its variables, as words
  got=$(lists_of $target)
  [ "$got" = "$want" ] || fail "make $target installs the lists '$got', want '$want'"
  # Nothing is configured or built before the last list is installed, even
  # under -j: a step that ran first would miss what a later list brings.
  # shellcheck disable=SC2086
  for jobs in "" -j4; do
    order=$(recipes_of $target $jobs | grep -nE '^(tools/install-deps\.sh|.*cmake )' | sed -E 's/^([0-9]+):tools\/install-deps.*/\1 install/; s/^([0-9]+):.*/\1 build/')
    last_install=$(awk '$2 == "install" { n = $1 } END { print n + 0 }' <<<"$order")
    first_build=$(awk '$2 == "build" { print $1; exit }' <<<"$order")
    if [ -n "$first_build" ] && [ "$first_build" -lt "$last_install" ]; then
      fail "make $target $jobs configures or builds (recipe line $first_build) before it installs its last list (line $last_install)"
    fi
  done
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

# Every outside program a CMake file finds goes through find_outside_program,
# which names its list.
while IFS= read -r hit; do
  fail "$hit: find programs with find_outside_program(... LIST <list>) (cmake/OutsidePrograms.cmake), which names the list that provides it"
done < <(cd "$source_dir" && grep -rnE --include=CMakeLists.txt --include='*.cmake' '^[^#]*\bfind_program\(' . |
           grep -v '^\./cmake/OutsidePrograms\.cmake:' | grep -vE '^\./(build[^/]*)/' || true)

programs=0
if [ -n "$build_dir" ]; then
  record=$build_dir/outside-programs.txt
  [ -f "$record" ] || fail "$record is missing: configure the build tree first"
  # The package that owns a path: dpkg knows some by their /usr-merged alias
  # and a link by its own name, so the path, its alias and its target are asked.
  owner_of() {
    local path=$1 candidates=("$1")
    case $path in
      /usr/*) candidates+=("${path#/usr}") ;;
      *) candidates+=("/usr$path") ;;
    esac
    candidates+=("$(readlink -f "$path")")
    for candidate in "${candidates[@]}"; do
      # shellcheck disable=SC2020 # "a, b: path": the comma and space alike end a name
      dpkg-query -S "$candidate" 2>/dev/null | sed -n "s|^\([^:]*\)\(:[a-z0-9]*\)\{0,1\}: $candidate\$|\1|p" | tr ', ' '\n\n' | sed '/^$/d' && return 0
    done
    return 1
  }
  while read -r var path list; do
    [ -n "$var" ] || continue
    programs=$((programs + 1))
    if [ "$path" = - ]; then
      fail "$var was not found when the build tree was configured: make test installs its list ($list) and configures again"
      continue
    fi
    owners=$(owner_of "$path" | sort -u || true)
    if [ -z "$owners" ]; then
      fail "$var $path belongs to no Debian package: install it from its list ($list), not by hand"
      continue
    fi
    if [ "$list" = system ]; then
      # Debian's minimal system: the essential and required packages.
      ok=false
      for owner in $owners; do
        dpkg-query -W -f='${Essential} ${Priority}\n' "$owner" | grep -qE '^yes |required$' && ok=true
      done
      "$ok" || fail "$var $path comes with ${owners//$'\n'/ }, which is not in Debian's minimal system: name the list that provides it"
      continue
    fi
    # Named in the list, or the versioned package a listed one depends on
    # (clang-14 for clang).
    listed=$("$source_dir/tools/install-deps.sh" --print "$list")
    # shellcheck disable=SC2086 # the packages, as words
    depended=$(dpkg-query -W -f='${Depends}\n' $listed 2>/dev/null | tr ',|' '\n\n' | sed 's/(.*//; s/:any//; s/ //g' | sed '/^$/d' | sort -u)
    ok=false
    for owner in $owners; do
      grep -qx -- "$owner" <<<"$listed" && ok=true
      grep -qx -- "$owner" <<<"$depended" && ok=true
    done
    "$ok" || fail "$var $path comes with ${owners//$'\n'/ }, which tools/packages/$list.txt does not name"
  done <"$record"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "package lists: ${#expected[@]} targets install what they need first; $programs outside programs come from their lists"
