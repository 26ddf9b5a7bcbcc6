"""tools/lava/lab-results.py against a stand-in for lava-server's REST API on
loopback that serves the answers a real lab gave for a 2-cycle job
(fixtures/lava-server-job/), its test cases split over pages as the server
splits long lists, and copies of those answers with one fault each."""

import copy
import http.server
import json
import os
import pathlib
import subprocess
import threading
import urllib.parse

import pytest

HERE = pathlib.Path(__file__).resolve().parent
READER = HERE.parents[1] / "tools" / "lava" / "lab-results.py"
FIXTURE = HERE / "fixtures" / "lava-server-job"
TOKEN = "secret"
PAGE = 5


def real_answers():
    return {"job": json.loads((FIXTURE / "job.json").read_text()),
            "suites": json.loads((FIXTURE / "suites.json").read_text())["results"],
            "tests": json.loads((FIXTURE / "tests.json").read_text())["results"],
            "log": (FIXTURE / "log.yaml").read_bytes()}


class FakeServer:
    """Serves `answers` as /api/v0.2/jobs/1/...; a log of None is a 404."""

    def __init__(self, answers):
        self.answers = answers
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def send(self, status, body, kind="application/json"):
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                if self.headers.get("Authorization") != f"Token {TOKEN}":
                    return self.send(401, b'{"detail": "Invalid token."}')
                url = urllib.parse.urlparse(self.path)
                page = int(urllib.parse.parse_qs(url.query).get("page", ["1"])[0])
                base = f"http://127.0.0.1:{outer.port}{url.path}"
                if url.path == "/api/v0.2/jobs/1/":
                    return self.send(200, json.dumps(outer.answers["job"]).encode())
                if url.path in ("/api/v0.2/jobs/1/suites/", "/api/v0.2/jobs/1/tests/"):
                    items = outer.answers[url.path.split("/")[-2]]
                    chunk = items[(page - 1) * PAGE:page * PAGE]
                    more = len(items) > page * PAGE
                    body = {"count": len(items), "results": chunk,
                            "next": f"{base}?page={page + 1}" if more else None}
                    return self.send(200, json.dumps(body).encode())
                if url.path == "/api/v0.2/jobs/1/logs/" and outer.answers["log"] is not None:
                    return self.send(200, outer.answers["log"], "application/yaml")
                return self.send(404, b'{"detail": "Not found."}')

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()


def read(answers, tmp_path, *args, token=TOKEN, cycles="2"):
    (tmp_path / "token").write_text(token + "\n")
    out = tmp_path / "out"
    out.mkdir(exist_ok=True)
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    with FakeServer(answers) as server:
        return subprocess.run(
            ["/usr/bin/python3", str(READER), "--api", f"http://127.0.0.1:{server.port}",
             "--token-file", str(tmp_path / "token"), "--job-id", "1", "--cycles", cycles,
             "--out", str(out), *args],
            capture_output=True, text=True, env=env, timeout=60, check=False)


def test_the_real_answers_pass_with_every_case_and_the_raw_log(tmp_path):
    answers = real_answers()
    result = read(answers, tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "job 1: Complete, 17 test cases" in result.stdout
    assert "ok: 2 whole countdowns" in result.stdout
    outcome = json.loads((tmp_path / "out" / "results.json").read_text())
    assert outcome["health"] == "Complete" and outcome["faults"] == []
    # Every page was read, in the server's order, each case with its suite.
    assert [(c["definition"], c["case"]) for c in outcome["cases"]] == [
        ({1: "lava", 2: "cycle-1", 3: "cycle-2", 4: "0_stop"}[t["suite"]], t["name"])
        for t in answers["tests"]]
    # The extra the server keeps in a file of its own comes from the log.
    monitor = [c for c in outcome["cases"] if c["case"] == "lava-test-monitor"]
    assert monitor[0]["extra"] == {"status": "passed"}
    assert (tmp_path / "out" / "log.yaml").read_bytes() == answers["log"]


def with_result(answers, suite, name, result):
    for test in answers["tests"]:
        if test["suite"] == suite and test["name"] == name:
            test["result"] = result
    return answers


def without_case(answers, suite, name):
    answers["tests"] = [t for t in answers["tests"] if not (t["suite"] == suite and t["name"] == name)]
    return answers


def with_health(answers, health):
    answers["job"]["health"] = health
    return answers


def without_log(answers):
    answers["log"] = None
    return answers


FAULTS = [
    ("the job incomplete", lambda a: with_health(a, "Incomplete"), "2",
     "the job ended Incomplete (Finished)"),
    ("a prompt failed", lambda a: with_result(a, 3, "3", "fail"), "2", "cycle-2: 3 did not pass"),
    ("a prompt the server lost", lambda a: without_case(a, 2, "4"), "2",
     "cycle-1: prompts 5 3 2 recorded, wanted 5 4 3 2"),
    ("ESC without the stop line", lambda a: with_result(a, 4, "esc", "fail"), "2", "stop step esc: fail"),
    ("no log, so no monitor status", without_log, "2",
     "the monitors did not pass (lava/lava-test-monitor)"),
    ("more cycles asked than run", lambda a: a, "3", "cycle-3: prompts none recorded, wanted 5 4 3 2"),
]


@pytest.mark.parametrize("change,cycles,finding", [f[1:] for f in FAULTS], ids=[f[0] for f in FAULTS])
def test_each_fault_fails_the_job_with_its_finding(tmp_path, change, cycles, finding):
    result = read(change(copy.deepcopy(real_answers())), tmp_path, cycles=cycles)
    assert result.returncode == 1, result.stdout + result.stderr
    assert f"FAIL {finding}" in result.stdout.splitlines()
    outcome = json.loads((tmp_path / "out" / "results.json").read_text())
    assert finding in outcome["faults"]


def test_a_server_that_refuses_the_token_is_one_line_and_status_2(tmp_path):
    result = read(real_answers(), tmp_path, token="wrong")
    assert result.returncode == 2
    assert "cannot read job 1" in result.stderr and "HTTP 401" in result.stderr
    assert len(result.stderr.splitlines()) == 1
    assert not (tmp_path / "out" / "results.json").exists()


@pytest.mark.parametrize("args,message", [
    (["--cycles", "-1"], "--cycles must be 0 or more"),
    (["--out", "/nonexistent/folder"], "no directory /nonexistent/folder"),
])
def test_bad_input_is_one_line_and_status_2(tmp_path, args, message):
    (tmp_path / "token").write_text(TOKEN)
    base = {"--api": "http://127.0.0.1:9", "--token-file": str(tmp_path / "token"),
            "--job-id": "1", "--cycles": "2", "--out": str(tmp_path)}
    base.update(dict(zip(args[::2], args[1::2])))
    argv = [a for pair in base.items() for a in pair]
    result = subprocess.run(["/usr/bin/python3", str(READER), *argv], capture_output=True,
                            text=True, timeout=60, check=False)
    assert result.returncode == 2
    assert message in result.stderr and len(result.stderr.splitlines()) == 1
