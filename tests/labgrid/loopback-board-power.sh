#!/usr/bin/env bash
# Power for the loopback-emulated board of board-loopback.yaml.
#   loopback-board-power.sh on QEMU_BOOT IMAGE HOST:PORT STATE_DIR
#   loopback-board-power.sh off STATE_DIR
# "on" starts qemu-boot with the board's serial line served as raw TCP on
# HOST:PORT (where the console server connects) and returns once the port
# takes connections (at most 30 s); "off" kills its QEMU and stops it
# (SIGTERM, SIGKILL after 10 s). A board left on is switched off when the
# process that switched it on ends (its parent, labgrid).
set -euo pipefail

usage() { echo "usage: $0 on QEMU_BOOT IMAGE HOST:PORT STATE_DIR | off STATE_DIR" >&2; exit 2; }
# Running, and not a zombie waiting to be collected.
alive() {
  local stat
  [ -n "$1" ] && stat=$(cat "/proc/$1/stat" 2>/dev/null) && [ "$(echo "${stat##*) }" | cut -c1)" != Z ]
}

case "${1:-}" in
  on)
    [ "$#" -eq 5 ] || usage
    qemu_boot=$2 image=$3 address=$4 state=$5
    mkdir -p "$state"
    if alive "$(cat "$state/board.pid" 2>/dev/null || true)"; then exit 0; fi
    owner=$PPID
    # No descriptor of ours stays open in the board: labgrid reads this
    # command's output to its end.
    "$qemu_boot" --fresh-vars --serial-tcp "$address" "$image" "$state" \
      </dev/null >"$state/qemu-boot.log" 2>&1 &
    board=$!
    echo "$board" >"$state/board.pid"
    # The board goes off with its owner, however the owner ends.
    (while alive "$owner" && alive "$board"; do sleep 1; done; kill -TERM "$board" 2>/dev/null || true) \
      </dev/null >/dev/null 2>&1 &
    host=${address%:*} port=${address##*:}
    for _ in $(seq 1 150); do
      if ! alive "$board"; then
        echo "the board did not start: $(tail -n 1 "$state/qemu-boot.log")" >&2
        exit 1
      fi
      if (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null; then exit 0; fi
      sleep 0.2
    done
    echo "the board's console did not open on $address within 30 s" >&2
    exit 1
    ;;
  off)
    [ "$#" -eq 2 ] || usage
    state=$2
    board=$(cat "$state/board.pid" 2>/dev/null || true)
    if alive "$board"; then
      # Off is at once, as on a real board: QEMU is killed before it runs
      # again. Through qemu-boot's SIGTERM alone a board frozen by the test
      # (SIGSTOP) would get SIGCONT and print what it owed first.
      qemus=$(cat "/proc/$board/task/"*/children 2>/dev/null || true)
      for qemu in $qemus; do kill -KILL "$qemu" 2>/dev/null || true; done
      # qemu-boot then ends by itself, saying so in its log; one that has
      # no QEMU yet is asked to.
      if [ -n "$qemus" ]; then
        for _ in $(seq 1 25); do alive "$board" || break; sleep 0.2; done
      fi
      if alive "$board"; then kill -TERM "$board" 2>/dev/null || true; fi
      for _ in $(seq 1 50); do alive "$board" || break; sleep 0.2; done
      if alive "$board"; then kill -KILL "$board"; fi
    fi
    rm -f "$state/board.pid"
    ;;
  *) usage ;;
esac
