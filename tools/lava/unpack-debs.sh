#!/usr/bin/env bash
# Downloads Debian packages with apt-get and unpacks them under a directory
# of the build tree, without installing anything: LAVA's server templates and
# dispatcher are used from there, because installing them would start
# services and replace packages of the host's init system.
#
# Usage: unpack-debs.sh [--with-deps] <dest-dir> <package>...
#   --with-deps   also the packages they depend on that the host lacks,
#                 limited to Python modules, LAVA's own and shared libraries
#                 (nothing of the init system, no services, no kernel headers)
# The files land in <dest-dir>/root; <dest-dir>/packages lists what was
# unpacked. A second run with the same packages does nothing.
set -euo pipefail

usage() { echo "usage: $0 [--with-deps] <dest-dir> <package>..." >&2; exit 2; }

with_deps=0
if [ "${1:-}" = "--with-deps" ]; then with_deps=1; shift; fi
[ "$#" -ge 2 ] || usage
dest=$1; shift
case $dest in -*) usage ;; esac
for pkg in "$@"; do
  [[ $pkg =~ ^[a-z0-9][a-z0-9.+-]+$ ]] || { echo "$0: not a Debian package name: $pkg" >&2; exit 2; }
done

wanted="with_deps=$with_deps $*"
if [ -f "$dest/packages" ] && [ "$(head -n1 "$dest/packages")" = "# $wanted" ]; then
  exit 0
fi

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

pkgs=("$@")
if [ "$with_deps" -eq 1 ]; then
  # apt's own resolver, dry run: every package an install would bring. As
  # root, apt logs even a dry run's plan (eipp.log.xz): into <dest-dir>, not
  # /var/log/apt.
  mkdir -p "$dest"
  sim=$(apt-get install -s --no-install-recommends -o Dir::Log="$(cd "$dest" && pwd)" "$@" 2>&1) || {
    echo "$0: apt-get cannot resolve $*: $(printf '%s\n' "$sim" | tail -n1)" >&2; exit 1; }
  while read -r pkg; do
    case $pkg in
      lava-*|python3-*|lib*) ;;
      *) continue ;;
    esac
    case $pkg in *-dev|*-perl|libperl*) continue ;; esac
    installed "$pkg" && continue
    printf '%s\n' "${pkgs[@]}" | grep -qx -- "$pkg" || pkgs+=("$pkg")
  done < <(printf '%s\n' "$sim" | awk '/^Inst /{print $2}')
fi

rm -rf "$dest/debs" "$dest/root" "$dest/packages"
mkdir -p "$dest/debs" "$dest/root"
# apt-get download drops root for the download; the build tree may not be
# writable by its sandbox user, so download as the caller.
(cd "$dest/debs" && apt-get download -q -o APT::Sandbox::User="$(id -un)" "${pkgs[@]}") >/dev/null || {
  echo "$0: apt-get download failed for: ${pkgs[*]} (run apt-get update?)" >&2; exit 1; }
for deb in "$dest"/debs/*.deb; do
  dpkg-deb -x "$deb" "$dest/root"
done
{ echo "# $wanted"; printf '%s\n' "${pkgs[@]}"; } > "$dest/packages.tmp"
mv -f "$dest/packages.tmp" "$dest/packages"
