#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the tools need.
# The package lists live in tools/packages/*.txt, one package per line, so each
# part of the project names its own needs. Usage: install-deps.sh [list ...]
# (without arguments every list is used). `install-deps.sh --print [list ...]`
# prints the lists' packages, one a line, and installs nothing: the one reader
# of the lists, for the tests too.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
print=false
if [ "${1:-}" = --print ]; then
  print=true
  shift
fi
lists=()
if [ "$#" -eq 0 ]; then
  lists=("$here"/packages/*.txt)
else
  for name in "$@"; do
    [ -f "$here/packages/$name.txt" ] || { echo "$0: there is no package list $here/packages/$name.txt" >&2; exit 2; }
    lists+=("$here/packages/$name.txt")
  done
fi

wanted=$(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
if "$print"; then
  printf '%s\n' $wanted
  exit 0
fi
# One query for every package: a started `make run` should not wait on dozens.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' $wanted 2>/dev/null | awk '/ install ok installed$/ { print $1 }' || true)
mapfile -t missing < <(comm -23 <(printf '%s\n' $wanted) <(printf '%s\n' $installed | sort -u))
[ "${#missing[@]}" -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
