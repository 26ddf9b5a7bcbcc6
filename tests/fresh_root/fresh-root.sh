#!/usr/bin/env bash
# The README's promise on a machine where nothing was installed by hand: a
# minimal Debian 12 root (mmdebstrap --variant=minbase, through this machine's
# apt sources) with exactly what the README's first `apt-get install` line
# names, the source tree copied in, then `make` as root in it. The image and
# the two programs must be there, and `make run` must reach the countdown's
# first prompt on the console, after which QEMU is stopped with Ctrl-A X.
#
# Usage: fresh-root.sh [--shell] <source dir> <work dir>
#   --shell  set the root up as the test does, then a shell in it instead of
#            the test (to go on by hand: cd /src/reboot-stress && make)
#
# The source is the work tree as it is, uncommitted changes included: every
# file git tracks or would track (untracked files not ignored), none it
# ignores; outside git, the tree without its build* folders and .git.
# The root is made from a tarball cached in <work dir>/cache, keyed by this
# recipe, the README's line and the apt sources and proxy settings; the
# packages of tools/packages/ are never cached: `make` installs them in the root.
#
# Everything runs in a mount and PID namespace of its own: whatever ends the
# run (an error, Ctrl-C, CTest's timeout, SIGKILL), its mounts go with the
# namespace and every process in it (make, apt, QEMU) is killed; the root's
# files are removed on the way out, or by the next run.
set -euo pipefail

shell=false
if [ "${1:-}" = --shell ]; then
  shell=true
  shift
fi
[ "$#" -eq 2 ] || { echo "usage: $0 [--shell] <source dir> <work dir>" >&2; exit 2; }
source_dir=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
root=$work/root
project=/src/reboot-stress

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-root: skipped: making a Debian root and running make in it as root needs root"
  exit 77
fi
for tool in mmdebstrap unshare script chroot flock; do
  command -v "$tool" >/dev/null || {
    echo "fresh-root: $tool is missing: tools/packages/fresh-root.txt provides it (tools/install-deps.sh fresh-root)"
    exit 1
  }
done

# Into the namespaces first. --kill-child: when this script's outer process
# dies, however, the namespace's first process is killed, and with it the rest.
if [ -z "${FRESH_ROOT_NAMESPACE:-}" ]; then
  exec unshare --mount --propagation private --pid --fork --kill-child --mount-proc \
    env FRESH_ROOT_NAMESPACE=1 "$self" $("$shell" && echo --shell) "$source_dir" "$work"
fi

reproduce="$self --shell $source_dir $work"
step=setup
log=
# One line on failure: what failed and how to go on by hand.
fail() {
  echo "fresh-root: FAILED: $*; by hand: $reproduce, then in the root: cd $project && make${run_by_hand:-}"
  exit 1
}
show_log() {
  [ -n "$log" ] && [ -f "$log" ] && tail -n 15 "$log" | sed 's/^/  | /'
  return 0
}
# Every mount under the root, deepest first.
unmount_root() {
  awk -v root="$root" 'index($5, root "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r |
    while read -r target; do umount -l "$target" 2>/dev/null || true; done
}
cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  # The mounts belong to this namespace and go with it; detached here anyway,
  # and the removal stays on the root's own file system, so that it never
  # reaches through a bind mount into the machine's /dev.
  unmount_root
  rm -rf --one-file-system "$root" || echo "fresh-root: could not remove all of $root"
  rm -f "$work/run.in"
  exit "$status"
}

# The root is this run's only once it holds the lock: a second run must not
# clean up under the first.
exec 9>"$work/lock"
flock -n 9 || { echo "fresh-root: another run uses $work (lock $work/lock): wait for it to end"; exit 1; }
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# What a previous run left, if it was killed before it could clean up: its
# mounts went with its namespace, its files are still there.
unmount_root
rm -rf --one-file-system "$root"

# The README's first `apt-get install` line: what a fresh machine needs first.
readme_packages=$(sed -n 's/.*apt-get install \(-y \)\{0,1\}\([^#&;]*\).*/\2/p' "$source_dir/README.md" | head -n 1 | xargs)
[ -n "$readme_packages" ] || fail "README.md has no apt-get install line: it must say what a fresh machine needs first"

# This machine's apt sources and proxy: the root reaches the same mirror.
sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -s "$file" ] && grep -qE '^[^#]*(deb |Types:)' "$file" && sources+=("$file")
done
[ "${#sources[@]}" -gt 0 ] || fail "this machine has no apt sources to make the root from"
aptopts=()
while IFS= read -r option; do
  aptopts+=(--aptopt "$option")
done < <(apt-config dump | grep -E '^Acquire::((http|https|ftp)::Proxy|Check-Valid-Until|Check-Date) ')

# The recipe: mmdebstrap's arguments but the output. The cached root is made
# again when they or the sources' contents change.
# shellcheck disable=SC2086 # the README's packages, as words
recipe=(--mode=root --variant=minbase --include="$(echo $readme_packages | tr ' ' ,)" "${aptopts[@]}" bookworm)
key=$(cat <(printf '%s\n' "${recipe[@]}" "${sources[@]}") "${sources[@]}" | sha256sum | cut -c1-16)
cache=$work/cache/root-$key.tar
step="making the minimal Debian 12 root (mmdebstrap)"
if [ ! -f "$cache" ]; then
  mkdir -p "$work/cache"
  rm -f "$work"/cache/root-*.tar "$work"/cache/.root-*
  log=$work/mmdebstrap.log
  started=$SECONDS
  mmdebstrap "${recipe[@]}" "$work/cache/.root-$key.tar" "${sources[@]}" >"$log" 2>&1 || {
    show_log
    fail "$step (log: $log)"
  }
  mv "$work/cache/.root-$key.tar" "$cache"
  echo "fresh-root: made the root with $readme_packages in $((SECONDS - started)) s ($cache)"
fi

step="unpacking the root"
mkdir -p "$root"
tar -xf "$cache" -C "$root" || fail "$step from $cache"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

step="copying the source tree"
mkdir -p "$root$project"
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
    tar --null -T - -cf -) | tar -xf - -C "$root$project" || fail "$step"
else
  tar -C "$source_dir" --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$root$project" || fail "$step"
fi

mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --rbind /dev "$root/dev"

# A clean environment, as a root login would have.
in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 TERM="${TERM:-xterm}" "$@"
}

if "$shell"; then
  echo "fresh-root: a shell in the root ($root); the source is $project; exit leaves and removes it"
  in_root bash -c "cd $project && exec bash -i" || true
  exit 0
fi

step="make"
log=$work/make.log
started=$SECONDS
if ! in_root bash -c "cd $project && make" </dev/null >"$log" 2>&1; then
  show_log
  # The first line that says why, in the one line.
  why=$(grep -m 1 -E 'is missing|[Ee]rror:|No such file|not found' "$log" | sed 's/^ *//' || true)
  fail "make failed in a fresh Debian 12 root${why:+: $why} (log: $log)"
fi
echo "fresh-root: make passed in $((SECONDS - started)) s"
for built in build/reboot-stress.img build/cycle-monitor build/qemu-boot; do
  [ -f "$root$project/$built" ] || fail "make passed but left no $built"
done

# What only the tests need stays out of `make`, and asking for it without its
# list names the list.
step="the signed test image without boot.txt"
log=$work/signed-image.log
if in_root bash -c "cd $project && cmake --build build --target e2e_signed_image" </dev/null >"$log" 2>&1; then
  fail "the signed test image was built with only build.txt installed: it needs boot.txt"
fi
grep -q 'tools/packages/boot.txt' "$log" || { show_log; fail "building the signed test image without boot.txt failed without naming boot.txt (log: $log)"; }

# `make run` on a pseudo-terminal, as a person would type it, until the first
# prompt; then Ctrl-A X, QEMU's way out.
step="make run"
run_by_hand=" run"
log=$work/run.log
rm -f "$work/run.in" "$log"
mkfifo "$work/run.in"
started=$SECONDS
# shellcheck disable=SC2016 # expanded in the root
script -qfec "chroot $root /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 TERM=xterm bash -c 'cd $project && make run'" \
  "$log" <"$work/run.in" >/dev/null 2>&1 &
runner=$!
exec 8>"$work/run.in"
prompt_seen=false
deadline=$((SECONDS + 900))
while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$runner" 2>/dev/null; do
  if [ -f "$log" ] && tr -d '\0' <"$log" | grep -q 'Press ESC in 5 second'; then
    prompt_seen=true
    break
  fi
  sleep 1
done
if "$prompt_seen"; then
  echo "fresh-root: make run showed the first prompt after $((SECONDS - started)) s"
  printf '\001x' >&8
  for _ in $(seq 30); do
    kill -0 "$runner" 2>/dev/null || break
    sleep 1
  done
fi
exec 8>&-
if kill -0 "$runner" 2>/dev/null; then
  kill "$runner" 2>/dev/null || true
  "$prompt_seen" && fail "QEMU did not stop on Ctrl-A X within 30 s (log: $log)"
fi
wait "$runner" 2>/dev/null || true
"$prompt_seen" || { show_log; fail "make run showed no 'Press ESC in 5 second' prompt (log: $log)"; }
echo "fresh-root: passed: make and make run in a fresh Debian 12 root with only $readme_packages installed first"
