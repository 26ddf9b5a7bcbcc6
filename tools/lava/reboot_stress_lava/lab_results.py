"""Reads a finished reboot-stress job back from lava-server's REST API and
checks it as check-results.py checks a lava-run log.

  lab-results.py --api URL --token-file FILE --job-id N --cycles N --out DIR

URL is the server's root (http://127.0.0.1:PORT); FILE holds an API token.
Writes DIR/log.yaml (the job's raw log, as the server stores it),
DIR/results.json (the job's state and health, its test cases as the server
recorded them, each with the "extra" of its result in the log, and the
findings) and prints the job's end and one line per
finding. Exit 0 when the job is Complete and every check holds, 1 when not,
2 for bad input or when the server cannot be read.
"""

import json
import pathlib
import sys
import urllib.error
import urllib.parse
import urllib.request

import yaml

from . import check_results, countdown_contract
from .command_line import OneLineParser

try:
    Loader = yaml.CSafeLoader
except AttributeError:
    Loader = yaml.SafeLoader

class ServerError(Exception):
    def __init__(self, message, status=None):
        super().__init__(message)
        self.status = status


class Api:
    def __init__(self, root, token):
        self.root = root.rstrip("/")
        self.headers = {"Authorization": f"Token {token}"}

    def get(self, url):
        if not url.startswith(("http://", "https://")):
            url = f"{self.root}/api/v0.2/{url}"
        request = urllib.request.Request(url, headers=self.headers)
        try:
            with urllib.request.urlopen(request, timeout=60) as response:
                return response.read()
        except urllib.error.HTTPError as exc:
            raise ServerError(f"{url}: HTTP {exc.code} {exc.reason}", exc.code) from exc
        except (urllib.error.URLError, OSError) as exc:
            raise ServerError(f"{url}: {getattr(exc, 'reason', exc)}") from exc

    def json(self, url):
        try:
            return json.loads(self.get(url))
        except ValueError as exc:
            raise ServerError(f"{url}: the answer is not JSON") from exc

    def pages(self, url):
        """Every item of a paginated list."""
        items = []
        while url:
            page = self.json(url)
            items.extend(page.get("results", []))
            url = page.get("next")
        return items


def logged_extras(log):
    """The "extra" of each result in the job's log, by (definition, case), in
    log order. The server keeps a test case's extra in a file of its own that
    the REST API does not serve, so it is taken from the log."""
    try:
        entries = yaml.load(log, Loader=Loader) or []
    except yaml.YAMLError as exc:
        raise ServerError(f"the job's log is not YAML: {' '.join(str(exc).split())}") from exc
    extras = {}
    for entry in entries if isinstance(entries, list) else []:
        if isinstance(entry, dict) and entry.get("lvl") == "results" and isinstance(entry.get("msg"), dict):
            msg = entry["msg"]
            extras.setdefault((msg.get("definition"), msg.get("case")), []).append(msg.get("extra"))
    return extras


def read_job(api, job_id):
    job = api.json(f"jobs/{job_id}/")
    suites = {s["id"]: s["name"] for s in api.pages(f"jobs/{job_id}/suites/")}
    try:
        log = api.get(f"jobs/{job_id}/logs/")
    except ServerError as exc:
        if exc.status != 404:
            raise
        log = b""  # a job that ended before lava-run logged anything
    extras = logged_extras(log)
    cases = []
    for case in api.pages(f"jobs/{job_id}/tests/"):
        definition = suites.get(case.get("suite"), f"suite {case.get('suite')}")
        logged = extras.get((definition, case.get("name"))) or [None]
        cases.append({"definition": definition, "case": case.get("name"),
                      "result": case.get("result"), "extra": logged.pop(0)})
    return job, cases, log


def write(path, data):
    tmp = path.with_name(f".{path.name}.tmp")
    tmp.write_bytes(data)
    tmp.replace(path)


def main(argv):
    parser = OneLineParser(description="Read a reboot-stress job back from lava-server and check it.")
    parser.add_argument("--api", required=True)
    parser.add_argument("--token-file", required=True)
    parser.add_argument("--job-id", required=True, type=int)
    parser.add_argument("--cycles", required=True, type=int)
    parser.add_argument("--out", required=True)
    args = parser.parse_args(argv)
    out = pathlib.Path(args.out)
    if args.cycles < 0:
        parser.error("--cycles must be 0 or more")
    if not out.is_dir():
        parser.error(f"no directory {out}")
    try:
        token = pathlib.Path(args.token_file).read_text(encoding="utf-8").strip()
    except OSError as exc:
        parser.error(f"cannot read {args.token_file}: {exc.strerror}")

    # The server's results are judged as check-results.py judges lava-run's
    # log, against the countdown of the same header.
    try:
        countdown = countdown_contract.read()
    except countdown_contract.ContractError as exc:
        print(f"lab-results.py: {exc}", file=sys.stderr)
        return 2
    try:
        job, cases, log = read_job(Api(args.api, token), args.job_id)
    except ServerError as exc:
        print(f"lab-results.py: cannot read job {args.job_id}: {exc}", file=sys.stderr)
        return 2
    write(out / "log.yaml", log)
    faults = check_results.check(cases, args.cycles, countdown)
    if job.get("health") != "Complete":
        faults.insert(0, f"the job ended {job.get('health')} ({job.get('state')})"
                         + (f": {job['failure_comment']}" if job.get("failure_comment") else ""))
    outcome = {"id": args.job_id, "state": job.get("state"), "health": job.get("health"),
               "failure_comment": job.get("failure_comment"), "cycles": args.cycles,
               "cases": cases, "faults": faults, "log": str((out / "log.yaml").resolve())}
    write(out / "results.json", (json.dumps(outcome, indent=1) + "\n").encode())

    print(f"job {args.job_id}: {job.get('health')}, {len(cases)} test cases; "
          f"log: {outcome['log']}")
    for fault in faults:
        print(f"FAIL {fault}")
    if faults:
        return 1
    print(check_results.passed_line(args.cycles, countdown))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
