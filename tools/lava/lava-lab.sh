#!/usr/bin/env bash
# A whole LAVA lab on this machine for the QEMU job: PostgreSQL, lava-server
# (the web API under gunicorn, the scheduler, the event publisher) and one
# lava-worker, on free loopback ports, everything under <work-dir>. Adds the
# device types qemu and x86-64-uefi and the QEMU device(s) of
# tools/lava/devices/, submits the rendered jobs with lavacli, waits for them,
# reads each back over the REST API and checks it like check-results.py,
# saves its raw log and makes cycle-monitor's report of the job from it (each
# cycle with its boot time), and stops every process it started, on errors
# and Ctrl-C too.
#
# Usage: lava-lab.sh [--devices N] [--monitor PROGRAM] <disk.img> <work-dir>
#                    [--job NAME [VAR=VALUE]...]...
#   --job NAME   a job of jobs/qemu.yaml.jinja2 rendered with the VAR=VALUEs
#                after it (cycles, cycle_minutes, stop_minutes, stop_pattern,
#                reset_pattern); default: --job qemu cycles=2
#   --devices N  N QEMU devices (qemu-ovmf-01..), all of the dictionary
#                qemu-ovmf-01.jinja2, so that N jobs run at once (default 1)
#   --monitor PROGRAM  the cycle-monitor that makes the reports (default:
#                cycle-monitor on PATH)
# Per job, <work-dir>/run/jobs/NAME/ gets job.yaml, log.yaml (the raw log as
# the server keeps it), results.json (state, health, test cases, findings)
# and cycle-monitor's report of the log, named after the job's device:
# report.json, report.csv, report.xml (JUnit), report.html and report.txt
# (what it printed);
# <work-dir>/run/services and run/ports name the lab's processes (each the
# leader of its session) and loopback ports, run/*.log their logs.
# Exit status: 0 every job passed, 1 a job or the lab failed, 2 bad input.
#
# Nothing is installed and nothing is written under /etc, /var/lib/lava or
# /var/log: LAVA is unpacked from Debian's packages into <work-dir>/lava
# (unpack-debs.sh), PostgreSQL is Debian's, with a cluster of its own in
# <work-dir>/run. PostgreSQL refuses to run as root: as root, it runs as the
# "postgres" account that Debian's postgresql package creates (no account is
# made here); its cluster is in the work folder when that account can reach
# it, else in a private temporary folder removed at the end. The other
# processes run as the caller (the worker needs root, as on a real lab).
#
# LAVA 2023.01 needs these adjustments (patch-lava.py fails loudly when its
# text is gone; the rest are settings and options given here):
#  - lava-run's fixed temporary folder and the worker's default folder
#    (lava_common/constants.py) point under the unpacked tree: lava-run's
#    folder must not be the worker's job folder, whose result.yaml lava-run's
#    clean-up would delete (the job would end Incomplete), and after each
#    job the worker deletes <job id> in both, which on a host with LAVA would
#    be its own lab's;
#  - the worker configuration and job environment files that lava_server/
#    files.py reads from /etc/lava-server follow DISPATCHER_CONFIG_PATH, and
#    a migration that makes a folder under /etc follows DEVICES_PATH;
#  - settings (LAVA_JSON_SETTINGS, DATABASE_URL, SECRET_KEY): the database,
#    a secret key, the media, log, device, device-type and health-check
#    folders in the work folder; an empty static folder (23 unpacked static
#    files link to files of packages this machine lacks, and WhiteNoise
#    stops gunicorn at start on a missing one); events over loopback TCP, so
#    a submission wakes the scheduler and the worker at once instead of at
#    their next 20 s round; HTTPS_XML_RPC off, as the API is plain HTTP;
#  - the unpacked shared libraries (libpq, libzmq, ...) on LD_LIBRARY_PATH;
#  - the scheduler and publisher run as the caller (--user/--group; they
#    switch to "lavaserver" by default);
#  - devices are added online, so their health is Good without a health
#    check; the worker pings every 2 s.
# Times seen on this 2-core machine, shared with other builds: download 5 s
# and unpack 2 s (first run only; with apt's resolver and the adjustments
# 10-12 s), database (initdb, LAVA's migrations, the lab's objects) 6-16 s,
# server 3-8 s, worker online 0-4 s, the 2-cycle job 30-52 s from submission
# to Complete, stopping 6 s: 55-100 s in all.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

usage() {
  echo "usage: $0 [--devices N] <disk.img> <work-dir> [--job NAME [VAR=VALUE]...]..." >&2
  exit 2
}
bad() { echo "lava-lab: $*" >&2; exit 2; }

devices=1
monitor=cycle-monitor
while [ "$#" -gt 0 ]; do
  case $1 in
    --devices)
      [[ ${2:-} =~ ^[1-9]$ ]] || bad "--devices wants 1 to 9, got '${2:-}'"
      devices=$2
      shift 2 ;;
    --monitor)
      [ -n "${2:-}" ] || bad "--monitor wants the cycle-monitor program"
      monitor=$2
      shift 2 ;;
    *) break ;;
  esac
done
[ "$#" -ge 2 ] || usage
image=$1
work=$2
shift 2
case $work in -*|'') usage ;; esac

job_names=()
job_sets=()
while [ "$#" -gt 0 ]; do
  case $1 in
    --job)
      [[ ${2:-} =~ ^[a-z0-9][a-z0-9_-]*$ ]] || bad "--job wants a name of a-z, 0-9, _ and -, got '${2:-}'"
      for name in "${job_names[@]}"; do [ "$name" != "$2" ] || bad "job $2 named twice"; done
      job_names+=("$2")
      job_sets+=("")
      shift 2 ;;
    [A-Za-z_]*=*)
      [ "${#job_names[@]}" -gt 0 ] || bad "$1 comes before any --job NAME"
      job_sets[-1]+="$1"$'\n'
      shift ;;
    *) usage ;;
  esac
done
if [ "${#job_names[@]}" -eq 0 ]; then
  job_names=(qemu)
  job_sets=($'cycles=2\n')
fi

[ -f "$image" ] || bad "no disk image at $image (run: make image)"
[ -f /usr/share/ovmf/OVMF.fd ] || bad "/usr/share/ovmf/OVMF.fd is missing (install Debian's ovmf)"
command -v qemu-system-x86_64 >/dev/null || bad "qemu-system-x86_64 is missing (install qemu-system-x86)"
command -v lavacli >/dev/null || bad "lavacli is missing (install Debian's lavacli: tools/install-deps.sh)"
[ -x "$(command -v "$monitor")" ] && [ ! -d "$monitor" ] \
  || bad "no cycle-monitor at '$monitor' to make the reports (build it: make; or give --monitor PROGRAM)"
monitor=$(command -v "$monitor")
initdb=$(ls -d /usr/lib/postgresql/*/bin/initdb 2>/dev/null | sort -V | tail -n1)
[ -n "$initdb" ] || bad "PostgreSQL is missing (install Debian's postgresql: tools/install-deps.sh)"
pgbin=$(dirname "$initdb")
as_db=()
if [ "$(id -u)" -eq 0 ]; then
  id postgres >/dev/null 2>&1 || bad "no 'postgres' account to run PostgreSQL as (install Debian's postgresql)"
  as_db=(setpriv --reuid=postgres --regid=postgres --init-groups --)
fi

started=$(date +%s)
phase_start=$started
phase() {  # ends the current phase: prints its name and duration
  local now
  now=$(date +%s)
  printf 'lava-lab: %-40s %4d s\n' "$1" $((now - phase_start))
  phase_start=$now
}

mkdir -p "$work"
work=$(cd "$work" && pwd)
# One lab at a time in a work folder: each starts by clearing run/.
exec 9> "$work/.lock"
flock -n 9 || { echo "lava-lab: another lava-lab runs in $work" >&2; exit 1; }
lava=$work/lava
root=$lava/root
run=$work/run

# --- Stopping -------------------------------------------------------------
# Every service starts in a session of its own (setsid), so the terminal's
# Ctrl-C reaches only this script, which then stops them in order.
services=()      # "name:pid", in start order
submitted=()     # job ids not known to be finished
waiter=""        # the lavacli that waits for a job
pgtmp=""

tree_of() {  # a process and all its descendants, parents first
  ps -e -o pid=,ppid= | awk -v top="$1" '
    { parent[$1] = $2 }
    END {
      list[1] = top; n = 1
      for (i = 1; i <= n; i++)
        for (p in parent) if (parent[p] == list[i]) list[++n] = p
      for (i = 1; i <= n; i++) print list[i]
    }'
}

alive() { kill -0 "$1" 2>/dev/null; }

stop_services() {  # signal name...: signals the named services and their
  # descendants at once, waits up to 20 s for the services, then kills
  # whatever of their trees is left (a QEMU that lost its lava-run, say)
  local sig=$1 name pid i left
  shift
  local pids=() names=() tree=()
  for name in "$@"; do
    pid=$(service_pid "$name")
    { [ -n "$pid" ] && alive "$pid"; } || continue
    pids+=("$pid")
    names+=("$name")
    mapfile -t -O "${#tree[@]}" tree < <(tree_of "$pid")
  done
  [ "${#pids[@]}" -gt 0 ] || return 0
  kill "-$sig" "${tree[@]}" 2>/dev/null || true
  for ((i = 0; i < 100; i++)); do
    left=()
    for pid in "${!pids[@]}"; do alive "${pids[pid]}" && left+=("${names[pid]}"); done
    [ "${#left[@]}" -gt 0 ] || break
    sleep 0.2
  done
  [ "${#left[@]}" -eq 0 ] || echo "lava-lab: ${left[*]} did not stop in 20 s: killing" >&2
  for pid in "${tree[@]}"; do
    alive "$pid" && kill -KILL "$pid" 2>/dev/null
  done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}

cancel_jobs() {
  local id pid=$1 i
  [ "${#submitted[@]}" -gt 0 ] || return 0
  for id in "${submitted[@]}"; do
    echo "lava-lab: cancelling job $id" >&2
    lab_cli jobs cancel "$id" >/dev/null 2>&1 || true
  done
  # lava-run ends its job (and QEMU) itself when cancelled; give it time.
  for ((i = 0; i < 150; i++)); do
    [ "$(tree_of "$pid" | wc -l)" -le 1 ] && break
    sleep 0.2
  done
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  # Ctrl-C may have ended a reader of this script's output (| tee): its
  # messages must not end the clean-up.
  trap '' PIPE
  set +e
  [ -z "$waiter" ] || kill "$waiter" 2>/dev/null
  local worker
  worker=$(service_pid worker)
  [ -z "$worker" ] || cancel_jobs "$worker"
  stop_services TERM worker
  stop_services TERM publisher scheduler server
  stop_services INT postgres  # its fast shutdown
  [ -z "$pgtmp" ] || rm -rf "$pgtmp"
  if [ "${#services[@]}" -gt 0 ]; then
    echo "lava-lab: stopped the lab ($(($(date +%s) - started)) s in all); its logs: $run"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

start_service() {  # name log command...: starts it in its own session
  local name=$1 log=$2
  shift 2
  setsid "$@" > "$log" 2>&1 < /dev/null &
  services+=("$name:$!")
  echo "$name $!" >> "$run/services"
}

service_pid() {
  local entry
  for entry in "${services[@]}"; do
    [ "${entry%%:*}" = "$1" ] && { echo "${entry#*:}"; return; }
  done
}

fail() {
  echo "lava-lab: $*" >&2
  exit 1
}

report_job() {  # dir id: cycle-monitor's report of the job, from its saved
  # log, under the name of the device it ran on; prints its summary lines
  local dir=$1 id=$2 device reported=0
  device=$(lab_cli jobs show "$id" --json \
             | /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin).get("device") or "")') \
    || device=""
  local name=()
  [ -z "$device" ] || name=(--name "$device")
  "$monitor" --lava-log "$dir/log.yaml" "${name[@]}" --json "$dir/report.json" --csv "$dir/report.csv" \
    --junit "$dir/report.xml" --html "$dir/report.html" > "$dir/report.txt" 2>&1 || reported=$?
  if [ "$reported" -eq 2 ]; then
    echo "lava-lab: no report of job $id: $(tail -n 1 "$dir/report.txt")" >&2
    return 1
  fi
  sed -n -E "s#^(summary|boot time|stop|end): #lava-lab: job $id on ${device:-its device}, &#p" "$dir/report.txt"
  echo "lava-lab: job $id's report: $dir/report.html"
  [ "$reported" -eq 0 ]
}

wait_until() {  # what seconds service-log command...: polls the command
  local what=$1 seconds=$2 log=$3 i
  shift 3
  for ((i = 0; i < seconds * 4; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    for entry in "${services[@]}"; do
      alive "${entry#*:}" || { tail -n 20 "$log" >&2; fail "${entry%%:*} stopped while waiting for $what"; }
    done
    sleep 0.25
  done
  tail -n 20 "$log" >&2
  fail "no $what after $seconds s"
}

free_ports() {  # count: that many loopback ports free now, all different
  /usr/bin/python3 - "$1" <<'EOF'
import socket, sys
held = [socket.socket() for _ in range(int(sys.argv[1]))]
for s in held:
    s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in held))
EOF
}

rm -rf "$run"
mkdir -p "$run"/{jobs,media,static,health-checks,devices,etc/dispatcher.d,worker,config}

# --- The jobs, rendered and checked against LAVA's schema before the lab ---
image_url=$(/usr/bin/python3 -c 'import pathlib, sys; print(pathlib.Path(sys.argv[1]).resolve().as_uri())' "$image")
for i in "${!job_names[@]}"; do
  dir=$run/jobs/${job_names[i]}
  mkdir -p "$dir"
  sets=(--set "image_url=$image_url")
  while IFS= read -r pair; do
    [ -z "$pair" ] || sets+=(--set "$pair")
  done <<< "${job_sets[i]}"
  /usr/bin/python3 "$here/render.py" job "$here/jobs/qemu.yaml.jinja2" "${sets[@]}" -o "$dir/job.yaml" \
    || exit 2
done
phase "jobs rendered and checked"

# --- LAVA, unpacked and adjusted ------------------------------------------
"$here/unpack-debs.sh" --with-deps "$lava" lava-server lava-dispatcher lava-common
/usr/bin/python3 "$here/patch-lava.py" "$root" || fail "LAVA's files could not be adjusted (above)"
phase "packages (download, unpack, adjust)"

export PYTHONPATH="$root/usr/lib/python3/dist-packages"
export LD_LIBRARY_PATH="$root/usr/lib/x86_64-linux-gnu:$root/lib/x86_64-linux-gnu"
export PYTHONDONTWRITEBYTECODE=1
export LC_ALL=C.UTF-8

# --- Database -------------------------------------------------------------
pgdata=$run/postgres
mkdir -p "$pgdata"
if [ "${#as_db[@]}" -gt 0 ]; then
  chown postgres: "$pgdata"
  if ! "${as_db[@]}" test -w "$pgdata"; then
    # The work folder lies under a folder that "postgres" cannot enter.
    pgtmp=$(mktemp -d "${TMPDIR:-/tmp}/lava-lab-postgres.XXXXXX")
    chown postgres: "$pgtmp"
    pgdata=$pgtmp
  fi
fi
chmod 700 "$pgdata"
(umask 077; head -c 18 /dev/urandom | base64 | tr '+/' '-_' > "$pgdata/password")
[ "${#as_db[@]}" -eq 0 ] || chown postgres: "$pgdata/password"
db_password=$(cat "$pgdata/password")
"${as_db[@]}" "$pgbin/initdb" -D "$pgdata/data" -U lava --pwfile="$pgdata/password" \
  --auth=scram-sha-256 -E UTF8 --locale=C.UTF-8 --no-sync > "$run/initdb.log" 2>&1 \
  || { cat "$run/initdb.log" >&2; fail "initdb failed"; }
# Each port is chosen just before its service binds it, so that little else
# can take it in between.
read -r db_port < <(free_ports 1)
echo "postgres $db_port" >> "$run/ports"
# A throw-away cluster: no fsync.
start_service postgres "$run/postgres.log" "${as_db[@]}" "$pgbin/postgres" -D "$pgdata/data" \
  -c listen_addresses=127.0.0.1 -c port="$db_port" -c unix_socket_directories= \
  -c fsync=off -c synchronous_commit=off -c full_page_writes=off
wait_until "PostgreSQL on port $db_port" 30 "$run/postgres.log" \
  "$pgbin/pg_isready" -q -h 127.0.0.1 -p "$db_port"
PGPASSWORD=$db_password "$pgbin/createdb" -h 127.0.0.1 -p "$db_port" -U lava lavaserver \
  || fail "createdb failed"

export DJANGO_SETTINGS_MODULE=lava_server.settings.prod
export DATABASE_URL="postgres://lava:$db_password@127.0.0.1:$db_port/lavaserver"
SECRET_KEY=$(head -c 32 /dev/urandom | base64)
export SECRET_KEY
lava_settings() {  # [internal-events-port events-port]: lava-server's settings
  LAVA_JSON_SETTINGS=$(/usr/bin/python3 - "$run" "$root" "$here" "$@" <<'EOF'
import base64, json, sys
run, root, here, *events = sys.argv[1:]
settings = {
    "STATIC_ROOT": f"{run}/static",
    "MEDIA_ROOT": f"{run}/media",
    "DJANGO_LOGFILE": f"{run}/django.log",
    "DISPATCHER_CONFIG_PATH": f"{run}/etc/dispatcher.d",
    "DEVICES_PATH": f"{run}/devices",
    "DEVICE_TYPES_PATHS": [f"{here}/device-types", f"{root}/usr/share/lava-server/device-types"],
    "HEALTH_CHECKS_PATH": f"{run}/health-checks",
    "HTTPS_XML_RPC": False,
}
if events:
    # Events (lava-publisher) wake the scheduler at once on a submission,
    # and the worker when one of its jobs is scheduled; without them each
    # waits for its next round (20 s).
    settings.update({
        "EVENT_NOTIFICATION": True,
        "INTERNAL_EVENT_SOCKET": f"tcp://127.0.0.1:{events[0]}",
        "EVENT_SOCKET": f"tcp://127.0.0.1:{events[1]}",
    })
print(base64.b64encode(json.dumps(settings).encode()).decode())
EOF
  )
  export LAVA_JSON_SETTINGS
}
lava_settings

device_args=()
device_names=()
for ((n = 1; n <= devices; n++)); do
  name=$(printf 'qemu-ovmf-%02d' "$n")
  cp "$here/devices/qemu-ovmf-01.jinja2" "$run/devices/$name.jinja2"
  device_args+=(--device "$name:qemu")
  device_names+=("$name")
done
worker_name=lab-worker
tokens=$(/usr/bin/python3 "$here/lab-setup.py" --worker "$worker_name" \
           --device-type qemu --device-type x86-64-uefi "${device_args[@]}" 2> "$run/setup.log") \
  || { cat "$run/setup.log" >&2; fail "lava-server's database could not be set up"; }
token_of() { /usr/bin/python3 -c 'import json, sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$tokens" "$1"; }
(umask 077
 token_of token > "$run/api-token"
 token_of worker_token > "$run/worker/token")
phase "database (initdb, LAVA's tables, lab)"

# --- Server ---------------------------------------------------------------
read -r port internal_events_port events_port publisher_port < <(free_ports 4)
printf 'server %s\ninternal-events %s\nevents %s\npublisher %s\n' "$port" \
  "$internal_events_port" "$events_port" "$publisher_port" >> "$run/ports"
lava_settings "$internal_events_port" "$events_port"
url=http://127.0.0.1:$port
start_service server "$run/server.log" /usr/bin/python3 -m gunicorn lava_server.wsgi \
  --bind "127.0.0.1:$port" --workers 2 --timeout 120 --access-logfile "$run/access.log"
start_service scheduler "$run/scheduler.stdout" /usr/bin/python3 "$root/usr/bin/lava-server" \
  manage lava-scheduler --level INFO --log-file "$run/scheduler.log" \
  --event-url "tcp://127.0.0.1:$events_port" \
  --user "$(id -un)" --group "$(id -gn)"
start_service publisher "$run/publisher.stdout" /usr/bin/python3 "$root/usr/bin/lava-server" \
  manage lava-publisher --host 127.0.0.1 --port "$publisher_port" --level INFO \
  --log-file "$run/publisher.log" --user "$(id -un)" --group "$(id -gn)"
(umask 077; printf 'lab:\n  uri: %s/RPC2\n  username: lab\n  token: %s\n' "$url" "$(cat "$run/api-token")" \
   > "$run/config/lavacli.yaml")
lab_cli() { XDG_CONFIG_HOME=$run/config lavacli -i lab "$@"; }
wait_until "lava-server API at $url" 60 "$run/server.log" lab_cli system version
phase "server (API, scheduler, events)"

# --- Worker ---------------------------------------------------------------
# The worker and lava-run get no database or server secrets.
start_service worker "$run/worker.stdout" env -u DATABASE_URL -u SECRET_KEY -u LAVA_JSON_SETTINGS \
  /usr/bin/python3 "$root/usr/bin/lava-worker" --name "$worker_name" --url "$url/" \
  --ws-url "http://127.0.0.1:$publisher_port/ws/" \
  --worker-dir "$run/worker" --token-file "$run/worker/token" \
  --log-file "$run/worker.log" --level DEBUG --ping-interval 2
worker_online() { lab_cli workers show "$worker_name" --yaml | grep -q '^state: Online'; }
wait_until "worker online" 60 "$run/worker.log" worker_online
phase "worker online"

# --- Jobs -----------------------------------------------------------------
job_ids=()
for i in "${!job_names[@]}"; do
  dir=$run/jobs/${job_names[i]}
  id=$(lab_cli jobs submit "$dir/job.yaml") || fail "lavacli could not submit job ${job_names[i]}"
  [[ $id =~ ^[0-9]+$ ]] || fail "lavacli answered '$id' for job ${job_names[i]}"
  job_ids+=("$id")
  submitted+=("$id")
  echo "lava-lab: submitted ${job_names[i]} as job $id ($url/scheduler/job/$id)"
done

submitted_at=$(date +%s)
status=0
for i in "${!job_names[@]}"; do
  id=${job_ids[i]}
  dir=$run/jobs/${job_names[i]}
  # Each job's own timeouts bound it; this only stops a stuck lab.
  lab_cli jobs wait "$id" --polling 2 --timeout 1800 > "$dir/wait.log" 2>&1 &
  waiter=$!
  while alive "$waiter"; do
    for entry in "${services[@]}"; do
      alive "${entry#*:}" || fail "${entry%%:*} stopped while job $id ran (logs: $run)"
    done
    sleep 1
  done
  wait "$waiter" || { cat "$dir/wait.log" >&2; fail "waiting for job $id failed"; }
  waiter=""
  remaining=()
  for other in "${submitted[@]}"; do [ "$other" = "$id" ] || remaining+=("$other"); done
  submitted=("${remaining[@]}")
  phase_start=$submitted_at
  phase "job ${job_names[i]} ($id), submission to end"
  cycles=$(printf '%s' "${job_sets[i]}" | sed -n 's/^cycles=//p' | tail -n1)
  checked=0
  /usr/bin/python3 "$here/lab-results.py" --api "$url" --token-file "$run/api-token" \
    --job-id "$id" --cycles "${cycles:-2}" --out "$dir" || checked=$?
  [ "$checked" -ne 2 ] || fail "job $id could not be read back"
  [ "$checked" -eq 0 ] || status=1
  report_job "$dir" "$id" || status=1
done
submitted=()
echo "lava-lab: $( [ "$status" -eq 0 ] && echo passed || echo FAILED ) in $(($(date +%s) - started)) s"
exit "$status"
