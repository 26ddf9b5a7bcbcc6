"""A whole LAVA lab on this machine for the QEMU job: PostgreSQL, lava-server
(the web API under gunicorn, the scheduler, the event publisher) and one
lava-worker, on free loopback ports, everything under WORK-DIR. Adds the
device types qemu and x86-64-uefi and the QEMU device(s) of
tools/lava/devices/, submits the rendered jobs with lavacli, waits for them,
reads each back over the REST API and checks it like check-results.py,
saves its raw log and makes cycle-monitor's report of the job from it (each
cycle with its boot time), and stops every process it started, in the
reverse order of their start, on every end: a pass, a failure, an error,
Ctrl-C, SIGTERM or SIGHUP.

Usage: lava-lab [--devices N] [--monitor PROGRAM] DISK.IMG WORK-DIR
                [--job NAME [VAR=VALUE]...]...
  --job NAME   a job of jobs/qemu.yaml.jinja2 rendered with the VAR=VALUEs
               after it (cycles, cycle_minutes, stop_minutes, stop_pattern,
               reset_pattern); default: --job qemu cycles=2
  --devices N  N QEMU devices (qemu-ovmf-01..), all of the dictionary
               qemu-ovmf-01.jinja2, so that N jobs run at once (default 1)
  --monitor PROGRAM  the cycle-monitor that makes the reports (default:
               cycle-monitor on PATH)
Per job, WORK-DIR/run/jobs/NAME/ gets job.yaml, log.yaml (the raw log as
the server keeps it), results.json (state, health, test cases, findings)
and cycle-monitor's report of the log, named after the job's device:
report.json, report.csv, report.xml (JUnit), report.html and report.txt
(what it printed); WORK-DIR/run/services and run/ports name the lab's
processes (each the leader of its session) and loopback ports, run/*.log
their logs. Exit status: 0 every job passed, 1 a job or the lab failed,
2 bad input; 128+N when ended by signal N.

Nothing is installed and nothing is written under /etc, /var/lib/lava or
/var/log: LAVA is unpacked from Debian's packages into WORK-DIR/lava
(unpack-debs.sh), PostgreSQL is Debian's, with a cluster of its own in
WORK-DIR/run. PostgreSQL refuses to run as root: as root, it runs as the
"postgres" account that Debian's postgresql package creates (no account is
made here); its cluster is in the work folder when that account can reach
it, else in a private temporary folder removed at the end. The other
processes run as the caller (the worker needs root, as on a real lab).

LAVA 2023.01 needs these adjustments (patch-lava.py fails loudly when its
text is gone; the rest are settings and options given here):
 - lava-run's fixed temporary folder and the worker's default folder
   (lava_common/constants.py) point under the unpacked tree: lava-run's
   folder must not be the worker's job folder, whose result.yaml lava-run's
   clean-up would delete (the job would end Incomplete), and after each job
   the worker deletes <job id> in both, which on a host with LAVA would be
   its own lab's;
 - the worker configuration and job environment files that lava_server/
   files.py reads from /etc/lava-server follow DISPATCHER_CONFIG_PATH, and a
   migration that makes a folder under /etc follows DEVICES_PATH;
 - settings (LAVA_JSON_SETTINGS, DATABASE_URL, SECRET_KEY): the database, a
   secret key, the media, log, device, device-type and health-check folders
   in the work folder; an empty static folder (23 unpacked static files link
   to files of packages this machine lacks, and WhiteNoise stops gunicorn at
   start on a missing one); events over loopback TCP, so a submission wakes
   the scheduler and the worker at once instead of at their next 20 s round;
   HTTPS_XML_RPC off, as the API is plain HTTP;
 - the unpacked shared libraries (libpq, libzmq, ...) on LD_LIBRARY_PATH;
 - the scheduler and publisher run as the caller (--user/--group; they
   switch to "lavaserver" by default);
 - devices are added online, so their health is Good without a health
   check; the worker pings every 2 s.
The lab prints how long each phase took.
"""

import base64
import contextlib
import fcntl
import glob
import grp
import json
import os
import pathlib
import pwd
import re
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from . import lab_results
from .services import Services, adopt_orphans, descendants, run_then_stop

HERE = pathlib.Path(__file__).resolve().parents[1]  # tools/lava, or share/reboot-stress/lava
PYTHON = "/usr/bin/python3"
WORKER = "lab-worker"
JOB_NAME = re.compile(r"[a-z0-9][a-z0-9_-]*")


class BadInput(Exception):
    """Refused before anything runs: one line, exit 2."""


class Usage(BadInput):
    pass


class LabFailure(Exception):
    """The lab or a job could not go on: one line, exit 1."""


def say(line, *, error=False):
    # A reader of this output (| tee) may be gone after Ctrl-C: what is left
    # to say must not stop the clean-up.
    with contextlib.suppress(OSError):
        print(line, file=sys.stderr if error else sys.stdout, flush=True)


def usage():
    return Usage("usage: lava-lab [--devices N] [--monitor PROGRAM] <disk.img> <work-dir> "
                    "[--job NAME [VAR=VALUE]...]...")


def parse(argv):
    """The command line as (devices, monitor, image, work, [(job, [VAR=VALUE])])."""
    devices, monitor = 1, "cycle-monitor"
    args = list(argv)
    while args and args[0] in ("--devices", "--monitor"):
        option, value = args[0], args[1] if len(args) > 1 else ""
        if option == "--devices":
            if not re.fullmatch(r"[1-9]", value):
                raise BadInput(f"--devices wants 1 to 9, got '{value}'")
            devices = int(value)
        elif not value:
            raise BadInput("--monitor wants the cycle-monitor program")
        else:
            monitor = value
        args = args[2:]
    if len(args) < 2 or args[1].startswith("-") or not args[1]:
        raise usage()
    image, work, args = args[0], args[1], args[2:]
    jobs = []
    while args:
        word = args.pop(0)
        if word == "--job":
            name = args.pop(0) if args else ""
            if not JOB_NAME.fullmatch(name):
                raise BadInput(f"--job wants a name of a-z, 0-9, _ and -, got '{name}'")
            if any(name == known for known, _ in jobs):
                raise BadInput(f"job {name} named twice")
            jobs.append((name, []))
        elif re.match(r"[A-Za-z_][^=]*=", word):
            if not jobs:
                raise BadInput(f"{word} comes before any --job NAME")
            jobs[-1][1].append(word)
        else:
            raise usage()
    return devices, monitor, image, work, jobs or [("qemu", ["cycles=2"])]


def check_host(image, monitor):
    """What the lab needs of this machine; returns the monitor's path and
    PostgreSQL's bin folder."""
    if not pathlib.Path(image).is_file():
        raise BadInput(f"no disk image at {image} (run: make image)")
    if not pathlib.Path("/usr/share/ovmf/OVMF.fd").is_file():
        raise BadInput("/usr/share/ovmf/OVMF.fd is missing (install Debian's ovmf)")
    if not shutil.which("qemu-system-x86_64"):
        raise BadInput("qemu-system-x86_64 is missing (install qemu-system-x86)")
    if not shutil.which("lavacli"):
        raise BadInput("lavacli is missing (install Debian's lavacli: tools/install-deps.sh)")
    found = shutil.which(monitor)
    if not found or os.path.isdir(found):
        raise BadInput(f"no cycle-monitor at '{monitor}' to make the reports "
                       "(build it: make; or give --monitor PROGRAM)")
    initdbs = glob.glob("/usr/lib/postgresql/*/bin/initdb")
    if not initdbs:
        raise BadInput("PostgreSQL is missing (install Debian's postgresql: tools/install-deps.sh)")
    newest = max(initdbs, key=lambda path: [int(part) if part.isdigit() else 0 for part in path.split("/")[4].split(".")])
    as_db = []
    if os.getuid() == 0:
        try:
            pwd.getpwnam("postgres")
        except KeyError:
            raise BadInput("no 'postgres' account to run PostgreSQL as (install Debian's postgresql)") from None
        as_db = ["setpriv", "--reuid=postgres", "--regid=postgres", "--init-groups", "--"]
    return os.path.abspath(found), pathlib.Path(newest).parent, as_db


def free_ports(count):
    """That many loopback ports free now, all different; each is taken just
    before its service binds it, so that little else can take it between."""
    held = [socket.socket() for _ in range(count)]
    try:
        for sock in held:
            sock.bind(("127.0.0.1", 0))
        return [sock.getsockname()[1] for sock in held]
    finally:
        for sock in held:
            sock.close()


def lava_settings(run, root, events=None):
    """lava-server's settings, as LAVA_JSON_SETTINGS wants them."""
    settings = {
        "STATIC_ROOT": f"{run}/static",
        "MEDIA_ROOT": f"{run}/media",
        "DJANGO_LOGFILE": f"{run}/django.log",
        "DISPATCHER_CONFIG_PATH": f"{run}/etc/dispatcher.d",
        "DEVICES_PATH": f"{run}/devices",
        "DEVICE_TYPES_PATHS": [f"{HERE}/device-types", f"{root}/usr/share/lava-server/device-types"],
        "HEALTH_CHECKS_PATH": f"{run}/health-checks",
        "HTTPS_XML_RPC": False,
    }
    if events:
        # Events (lava-publisher) wake the scheduler at once on a submission,
        # and the worker when one of its jobs is scheduled; without them each
        # waits for its next round (20 s).
        internal, public = events
        settings.update({"EVENT_NOTIFICATION": True,
                         "INTERNAL_EVENT_SOCKET": f"tcp://127.0.0.1:{internal}",
                         "EVENT_SOCKET": f"tcp://127.0.0.1:{public}"})
    return base64.b64encode(json.dumps(settings).encode()).decode()


def write_private(path, text):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        handle.write(text)


def tail(path, lines=20):
    with contextlib.suppress(OSError):
        for line in pathlib.Path(path).read_text(encoding="utf-8", errors="replace").splitlines()[-lines:]:
            say(line, error=True)


class Lab:
    def __init__(self, devices, monitor, image, work, jobs):
        self.devices, self.monitor, self.image, self.jobs = devices, monitor, image, jobs
        self.work = work
        self.run = work / "run"
        self.root = work / "lava" / "root"
        self.started = self.phase_start = time.monotonic()
        self.services = Services(self.run / "services")
        self.env = dict(os.environ)
        self.submitted = []   # job ids not known to be finished
        self.pgtmp = None

    def phase(self, name):
        now = time.monotonic()
        say(f"lava-lab: {name:<40} {int(now - self.phase_start):4d} s")
        self.phase_start = now

    # --- Running things ----------------------------------------------------
    def call(self, command, **kwargs):
        return subprocess.run(command, env=self.env, check=False, **kwargs)

    def lavacli(self, *args, **kwargs):
        env = dict(self.env, XDG_CONFIG_HOME=str(self.run / "config"))
        return subprocess.run(["lavacli", "-i", "lab", *args], env=env, check=False, capture_output=True,
                              text=True, **kwargs)

    def wait_until(self, what, seconds, log, ready):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if ready():
                return
            stopped = self.services.stopped()
            if stopped:
                tail(log)
                raise LabFailure(f"{stopped} stopped while waiting for {what}")
            time.sleep(0.25)
        tail(log)
        raise LabFailure(f"no {what} after {seconds} s")

    # --- The lab's parts, in order -------------------------------------------
    def render_jobs(self):
        from . import render  # LAVA's schemas (lava-common): only once the command line holds
        image_url = pathlib.Path(self.image).resolve().as_uri()
        for name, sets in self.jobs:
            folder = self.run / "jobs" / name
            folder.mkdir(parents=True)
            argv = ["job", str(HERE / "jobs" / "qemu.yaml.jinja2"), "--set", f"image_url={image_url}"]
            for pair in sets:
                argv += ["--set", pair]
            try:
                status = render.main(argv + ["-o", str(folder / "job.yaml")])
            except SystemExit as exc:  # its parser's one line
                status = exc.code
            if status:
                raise SystemExit(2)  # render.py said why, in one line
        self.phase("jobs rendered and checked")

    def unpack_lava(self):
        self.call([str(HERE / "unpack-debs.sh"), "--with-deps", str(self.work / "lava"),
                   "lava-server", "lava-dispatcher", "lava-common"]).check_returncode()
        if self.call([PYTHON, str(HERE / "patch-lava.py"), str(self.root)]).returncode:
            raise LabFailure("LAVA's files could not be adjusted (above)")
        self.phase("packages (download, unpack, adjust)")
        self.env.update(PYTHONPATH=f"{self.root}/usr/lib/python3/dist-packages",
                        LD_LIBRARY_PATH=f"{self.root}/usr/lib/x86_64-linux-gnu:{self.root}/lib/x86_64-linux-gnu",
                        PYTHONDONTWRITEBYTECODE="1", LC_ALL="C.UTF-8")

    def database(self, pgbin, as_db):
        pgdata = self.run / "postgres"
        pgdata.mkdir()
        if as_db:
            shutil.chown(pgdata, "postgres", "postgres")
            if subprocess.run([*as_db, "test", "-w", str(pgdata)], check=False).returncode:
                # The work folder lies under a folder that "postgres" cannot enter.
                self.pgtmp = pathlib.Path(tempfile.mkdtemp(prefix="lava-lab-postgres."))
                shutil.chown(self.pgtmp, "postgres", "postgres")
                pgdata = self.pgtmp
        pgdata.chmod(0o700)
        password = secrets.token_urlsafe(18)
        write_private(pgdata / "password", password)
        if as_db:
            shutil.chown(pgdata / "password", "postgres", "postgres")
        with open(self.run / "initdb.log", "w", encoding="utf-8") as log:
            initdb = self.call([*as_db, str(pgbin / "initdb"), "-D", str(pgdata / "data"), "-U", "lava",
                                f"--pwfile={pgdata / 'password'}", "--auth=scram-sha-256", "-E", "UTF8",
                                "--locale=C.UTF-8", "--no-sync"], stdout=log, stderr=subprocess.STDOUT)
        if initdb.returncode:
            tail(self.run / "initdb.log", 1000)
            raise LabFailure("initdb failed")
        [port] = free_ports(1)
        self.ports(postgres=port)
        # A throw-away cluster: no fsync. Its fast shutdown is SIGINT.
        self.services.start("postgres", self.run / "postgres.log", self.env,
                            [*as_db, str(pgbin / "postgres"), "-D", str(pgdata / "data"),
                             "-c", "listen_addresses=127.0.0.1", "-c", f"port={port}",
                             "-c", "unix_socket_directories=", "-c", "fsync=off",
                             "-c", "synchronous_commit=off", "-c", "full_page_writes=off"],
                            stop_signal=signal.SIGINT)
        self.wait_until(f"PostgreSQL on port {port}", 30, self.run / "postgres.log",
                        lambda: self.call([str(pgbin / "pg_isready"), "-q", "-h", "127.0.0.1", "-p", str(port)],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0)
        createdb = subprocess.run([str(pgbin / "createdb"), "-h", "127.0.0.1", "-p", str(port), "-U", "lava",
                                   "lavaserver"], env=dict(self.env, PGPASSWORD=password), check=False)
        if createdb.returncode:
            raise LabFailure("createdb failed")
        self.env.update(DJANGO_SETTINGS_MODULE="lava_server.settings.prod",
                        DATABASE_URL=f"postgres://lava:{password}@127.0.0.1:{port}/lavaserver",
                        SECRET_KEY=base64.b64encode(secrets.token_bytes(32)).decode(),
                        LAVA_JSON_SETTINGS=lava_settings(self.run, self.root))

        device_args = []
        for n in range(1, self.devices + 1):
            name = f"qemu-ovmf-{n:02d}"
            shutil.copy(HERE / "devices" / "qemu-ovmf-01.jinja2", self.run / "devices" / f"{name}.jinja2")
            device_args += ["--device", f"{name}:qemu"]
        with open(self.run / "setup.log", "w", encoding="utf-8") as log:
            setup = self.call([PYTHON, str(HERE / "lab-setup.py"), "--worker", WORKER, "--device-type", "qemu",
                               "--device-type", "x86-64-uefi", *device_args],
                              stdout=subprocess.PIPE, stderr=log, text=True)
        if setup.returncode:
            tail(self.run / "setup.log", 1000)
            raise LabFailure("lava-server's database could not be set up")
        tokens = json.loads(setup.stdout)
        write_private(self.run / "api-token", tokens["token"] + "\n")
        write_private(self.run / "worker" / "token", tokens["worker_token"] + "\n")
        self.token = tokens["token"]
        self.phase("database (initdb, LAVA's tables, lab)")

    def ports(self, **named):
        with open(self.run / "ports", "a", encoding="utf-8") as ports:
            for name, port in named.items():
                ports.write(f"{name.replace('_', '-')} {port}\n")

    def server(self):
        port, internal_events, events, publisher = free_ports(4)
        self.ports(server=port, internal_events=internal_events, events=events, publisher=publisher)
        self.publisher_port = publisher
        self.env["LAVA_JSON_SETTINGS"] = lava_settings(self.run, self.root, (internal_events, events))
        self.url = f"http://127.0.0.1:{port}"
        user, group = pwd.getpwuid(os.getuid()).pw_name, grp.getgrgid(os.getgid()).gr_name
        manage = [PYTHON, str(self.root / "usr/bin/lava-server"), "manage"]
        self.services.start("server", self.run / "server.log", self.env,
                            [PYTHON, "-m", "gunicorn", "lava_server.wsgi", "--bind", f"127.0.0.1:{port}",
                             "--workers", "2", "--timeout", "120", "--access-logfile", str(self.run / "access.log")])
        self.services.start("scheduler", self.run / "scheduler.stdout", self.env,
                            [*manage, "lava-scheduler", "--level", "INFO", "--log-file", str(self.run / "scheduler.log"),
                             "--event-url", f"tcp://127.0.0.1:{events}", "--user", user, "--group", group])
        self.services.start("publisher", self.run / "publisher.stdout", self.env,
                            [*manage, "lava-publisher", "--host", "127.0.0.1", "--port", str(publisher),
                             "--level", "INFO", "--log-file", str(self.run / "publisher.log"),
                             "--user", user, "--group", group])
        write_private(self.run / "config" / "lavacli.yaml",
                      f"lab:\n  uri: {self.url}/RPC2\n  username: lab\n  token: {self.token}\n")
        self.wait_until(f"lava-server API at {self.url}", 60, self.run / "server.log",
                        lambda: self.lavacli("system", "version").returncode == 0)
        self.phase("server (API, scheduler, events)")

    def worker(self):
        # The worker and lava-run get no database or server secrets.
        env = {k: v for k, v in self.env.items() if k not in ("DATABASE_URL", "SECRET_KEY", "LAVA_JSON_SETTINGS")}
        self.services.start("worker", self.run / "worker.stdout", env,
                            [PYTHON, str(self.root / "usr/bin/lava-worker"), "--name", WORKER, "--url", f"{self.url}/",
                             "--ws-url", f"http://127.0.0.1:{self.publisher_port}/ws/",
                             "--worker-dir", str(self.run / "worker"), "--token-file", str(self.run / "worker/token"),
                             "--log-file", str(self.run / "worker.log"), "--level", "DEBUG", "--ping-interval", "2"])

        def online():
            shown = self.lavacli("workers", "show", WORKER, "--yaml")
            return shown.returncode == 0 and re.search(r"^state: Online", shown.stdout, re.M) is not None
        self.wait_until("worker online", 60, self.run / "worker.log", online)
        self.phase("worker online")

    def run_jobs(self):
        ids = []
        for name, _ in self.jobs:
            submitted = self.lavacli("jobs", "submit", str(self.run / "jobs" / name / "job.yaml"))
            job_id = submitted.stdout.strip()
            if submitted.returncode:
                say(submitted.stderr.strip(), error=True)
                raise LabFailure(f"lavacli could not submit job {name}")
            if not job_id.isdigit():
                raise LabFailure(f"lavacli answered '{job_id}' for job {name}")
            ids.append(job_id)
            self.submitted.append(job_id)
            say(f"lava-lab: submitted {name} as job {job_id} ({self.url}/scheduler/job/{job_id})")

        submitted_at = time.monotonic()
        passed = True
        for (name, sets), job_id in zip(self.jobs, ids):
            folder = self.run / "jobs" / name
            # Each job's own timeouts bound it; this only stops a stuck lab.
            with open(folder / "wait.log", "w", encoding="utf-8") as log:
                waiter = self.services.start_helper(
                    ["lavacli", "-i", "lab", "jobs", "wait", job_id, "--polling", "2", "--timeout", "1800"],
                    log, dict(self.env, XDG_CONFIG_HOME=str(self.run / "config")))
                while waiter.poll() is None:
                    stopped = self.services.stopped()
                    if stopped:
                        raise LabFailure(f"{stopped} stopped while job {job_id} ran (logs: {self.run})")
                    time.sleep(1)
            if waiter.returncode:
                tail(folder / "wait.log", 1000)
                raise LabFailure(f"waiting for job {job_id} failed")
            self.submitted.remove(job_id)
            self.phase_start = submitted_at
            self.phase(f"job {name} ({job_id}), submission to end")
            cycles = [pair.split("=", 1)[1] for pair in sets if pair.startswith("cycles=")]
            try:
                checked = lab_results.main(["--api", self.url, "--token-file", str(self.run / "api-token"),
                                            "--job-id", job_id, "--cycles", (cycles or ["2"])[-1],
                                            "--out", str(folder)])
            except SystemExit as exc:  # its parser's one line
                checked = exc.code
            sys.stdout.flush()
            if checked == 2:
                raise LabFailure(f"job {job_id} could not be read back")
            passed &= checked == 0
            passed &= self.report_job(folder, job_id)
        return passed

    def report_job(self, folder, job_id):
        """cycle-monitor's report of the job, from its saved log, under the
        name of the device it ran on; prints its summary lines."""
        shown = self.lavacli("jobs", "show", job_id, "--json")
        try:
            device = json.loads(shown.stdout).get("device") or "" if shown.returncode == 0 else ""
        except ValueError:
            device = ""
        with open(folder / "report.txt", "w", encoding="utf-8") as out:
            # The job as submitted gives the reports its cycles and metadata.
            reported = subprocess.run([self.monitor, "--lava-log", str(folder / "log.yaml"),
                                       "--lava-job", str(folder / "job.yaml"),
                                       *(["--name", device] if device else []),
                                       "--json", str(folder / "report.json"), "--csv", str(folder / "report.csv"),
                                       "--junit", str(folder / "report.xml"), "--html", str(folder / "report.html")],
                                      stdout=out, stderr=subprocess.STDOUT, check=False).returncode
        printed = (folder / "report.txt").read_text(encoding="utf-8", errors="replace").splitlines()
        if reported == 2:
            say(f"lava-lab: no report of job {job_id}: {printed[-1] if printed else ''}", error=True)
            return False
        for line in printed:
            if re.match(r"(summary|boot time|stop|end): ", line):
                say(f"lava-lab: job {job_id} on {device or 'its device'}, {line}")
        say(f"lava-lab: job {job_id}'s report: {folder / 'report.html'}")
        return reported == 0

    # --- The end -----------------------------------------------------------
    def cancel_jobs(self):
        worker = self.services.pid("worker")
        if worker is None or not self.submitted:
            return
        for job_id in self.submitted:
            say(f"lava-lab: cancelling job {job_id}", error=True)
            with contextlib.suppress(subprocess.SubprocessError, OSError):
                self.lavacli("jobs", "cancel", job_id, timeout=30)
        # lava-run ends its job (and QEMU) itself when cancelled; give it time.
        deadline = time.monotonic() + 30
        while descendants(worker) and time.monotonic() < deadline:
            time.sleep(0.2)

    def stop(self):
        self.services.stop_helpers()
        self.cancel_jobs()
        self.services.stop_all()
        adopt_orphans()
        if self.pgtmp:
            shutil.rmtree(self.pgtmp, ignore_errors=True)
        if self.services.ever_started():
            say(f"lava-lab: stopped the lab ({int(time.monotonic() - self.started)} s in all); its logs: {self.run}")


def main(argv):
    if argv[:1] in (["-h"], ["--help"]):
        print(__doc__.split("\n\nNothing is installed")[0].split("\n\n", 1)[1])
        return 0
    try:
        devices, monitor, image, work, jobs = parse(argv)
        monitor, pgbin, as_db = check_host(image, monitor)
    except Usage as exc:
        say(str(exc), error=True)
        return 2
    except BadInput as exc:
        say(f"lava-lab: {exc}", error=True)
        return 2
    # What a service leaves behind when it ends (QEMU, which lava-run starts
    # in a session of its own) comes back to the lab, which stops it too.
    Services.become_subreaper()
    work = pathlib.Path(work)
    work.mkdir(parents=True, exist_ok=True)
    work = work.resolve()
    # One lab at a time in a work folder: each starts by clearing run/.
    with open(work / ".lock", "w", encoding="utf-8") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            say(f"lava-lab: another lava-lab runs in {work}", error=True)
            return 1
        lab = Lab(devices, monitor, image, work, jobs)
        return run_then_stop(lambda: run_lab(lab, pgbin, as_db), lab.stop)


def run_lab(lab, pgbin, as_db):
    try:
        shutil.rmtree(lab.run, ignore_errors=True)
        for folder in ("jobs", "media", "static", "health-checks", "devices", "etc/dispatcher.d", "worker", "config"):
            (lab.run / folder).mkdir(parents=True)
        lab.render_jobs()
        lab.unpack_lava()
        lab.database(pgbin, as_db)
        lab.server()
        lab.worker()
        passed = lab.run_jobs()
    except LabFailure as exc:
        say(f"lava-lab: {exc}", error=True)
        return 1
    except subprocess.CalledProcessError as exc:
        say(f"lava-lab: {exc.cmd[0]} failed (status {exc.returncode})", error=True)
        return 1
    except SystemExit as exc:
        return exc.code if isinstance(exc.code, int) else 1
    say(f"lava-lab: {'passed' if passed else 'FAILED'} in {int(time.monotonic() - lab.started)} s")
    return 0 if passed else 1
