"""What the browser tests of cycle-monitor's pages share: headless Chromium
driven over the DevTools protocol, the monitor run as a program, JSON reports
made to order, and screenshots checked not to be blank.

A test file imports this module and ends with `page_browser.main()`, which
takes CYCLE_MONITOR and WORK_DIR from the command line, starts one browser for
all its tests and runs them.
"""
import base64
import io
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import zlib
import unittest
import urllib.request

import websocket
from PIL import Image

MONITOR = None
WORK = None
BROWSER = None


def run(args, expect):
    result = subprocess.run([MONITOR] + args, cwd=WORK, capture_output=True, text=True, timeout=300)
    if result.returncode != expect:
        raise AssertionError("cycle-monitor %s exited %d, not %d\n%s%s" %
                             (" ".join(args), result.returncode, expect, result.stdout, result.stderr))
    return result


def json_report(path, cycles, passed, source="qemu build/reboot-stress.img", cycles_wanted=None, stop=True,
                confirmed=None, **head):
    """A JSON report as cycle-monitor writes it; `cycles` are (number, outcome, boot or None, reason).

    The stop, when asked for, was confirmed if `confirmed` (by default: if the run passed). `head` adds to the
    report's head: name, meta, tool_version, host, limits...
    """
    confirmed = stop and (passed if confirmed is None else confirmed)
    rows = []
    counts = {"reset": 0, "stopped": 0, "hang": 0, "anomaly": 0, "boot-failure": 0, "slow-boot": 0,
              "device-change": 0}
    for number, outcome, boot, reason in cycles:
        row = {"cycle": number, "outcome": outcome, "boot_time_s": boot, "prompts": [5, 4, 3, 2, 1],
               "began_at_s": number * 10.0, "ended_at_s": number * 10.0 + 9}
        if reason:
            row["reason"] = reason
        rows.append(row)
        counts[outcome] += 1
    # Each file its own run: two reports of one name, host and start are one
    # run, which compare and report refuse.
    second = zlib.crc32(os.path.basename(path).encode()) % 3600
    report = {"tool": "cycle-monitor", "source": source,
              "started_at": "2026-12-15T05:%02d:%02dZ" % (second // 60, second % 60),
              "cycles_wanted": len(cycles) if cycles_wanted is None else cycles_wanted}
    report.update(head)
    report["cycles"] = rows
    report["summary"] = {"cycles": len(cycles), "resets": counts["reset"], "stopped": counts["stopped"],
                         "hangs": counts["hang"], "anomalies": counts["anomaly"],
                         "boot_failures": counts["boot-failure"], "slow_boots": counts["slow-boot"],
                         "device_changes": counts["device-change"],
                         "stop": {"requested": stop, "confirmed": confirmed}, "unfinished_cycle": None,
                         "end": ("stop confirmed" if confirmed else "the stop by ESC was not confirmed") if stop
                         else "end of the log",
                         "elapsed_s": len(cycles) * 10.0, "passed": passed}
    with open(path, "w") as f:
        json.dump(report, f)


def boot_run(count, seed, mean=4.0, spread=0.08, shift_from=None, shift=0.0, hangs=(), stop=True):
    """Cycles for json_report: `count` boots around `mean` from `seed`, `shift` s slower from cycle
    `shift_from` on, hangs at the cycles `hangs`, the last cycle stopped by ESC when `stop`."""
    rng = random.Random(seed)
    cycles = []
    for n in range(1, count + 1):
        boot = round(mean + rng.gauss(0, spread) + (shift if shift_from and n >= shift_from else 0), 3)
        if n in hangs:
            cycles.append((n, "hang", None, "no prompt within 120 s after the reset"))
        else:
            cycles.append((n, "stopped" if stop and n == count else "reset", boot, None))
    return cycles


class Browser:
    """Headless Chromium driven over the DevTools protocol."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="cycle-monitor-chromium.")
        self.process = subprocess.Popen(
            ["chromium", "--headless", "--disable-gpu", "--no-sandbox", "--no-first-run",
             "--remote-debugging-port=0", "--remote-allow-origins=*", "--user-data-dir=" + self.profile,
             "about:blank"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.time() + 60
        while not os.path.exists(port_file) or os.path.getsize(port_file) == 0:
            if time.time() > deadline or self.process.poll() is not None:
                raise RuntimeError("chromium did not start")
            time.sleep(0.1)
        port = open(port_file).read().split()[0]
        targets = json.load(urllib.request.urlopen("http://127.0.0.1:%s/json/list" % port, timeout=30))
        page = next(t for t in targets if t["type"] == "page")
        self.socket = websocket.create_connection(page["webSocketDebuggerUrl"], timeout=180)
        self.next_id = 0

    def close(self):
        self.socket.close()
        self.process.terminate()
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)

    def call(self, method, **params):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (method, message["error"]))
                return message["result"]

    def eval(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in result:
            raise AssertionError("%s threw %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def open(self, path, timeout):
        """Loads the page and waits until its plots are drawn; returns the seconds it took."""
        # Tall enough for the whole page: a screenshot then never resizes the
        # window, which would make the charts redraw while being captured.
        self.call("Emulation.setDeviceMetricsOverride", width=1280, height=2400, deviceScaleFactor=1, mobile=False)
        began = time.time()
        self.call("Page.navigate", url="file://" + os.path.abspath(path))
        while time.time() - began < timeout:
            if self.eval("document.readyState === 'complete' && document.body.dataset.drawn === 'yes'"):
                return time.time() - began
            time.sleep(0.05)
        raise AssertionError("%s was not drawn within %d s" % (path, timeout))

    def screenshot(self, path):
        # Two frames, so what the page last drew is on the screen.
        self.call("Runtime.evaluate", awaitPromise=True,
                  expression="new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")
        data = self.call("Page.captureScreenshot", format="png")["data"]
        png = base64.b64decode(data)
        with open(path, "wb") as f:
            f.write(png)
        return Image.open(io.BytesIO(png)).convert("RGB")


def check_screenshot(test, name, canvases):
    """Screenshots the page as WORK/name.png and checks it is not blank, nor any of the `canvases` (ids)."""
    image = BROWSER.screenshot(os.path.join(WORK, name + ".png"))
    small = image.resize((image.width // 4, image.height // 4))
    colours = small.getcolors(maxcolors=1 << 20)
    commonest = max(count for count, _ in colours)
    # A blank or broken page is one colour, or nearly.
    test.assertGreater(len(colours), 50, name)
    test.assertLess(commonest, 0.97 * small.width * small.height, name)
    # Each plot's canvas has ink on it: more colours than its background.
    for canvas in canvases:
        box = BROWSER.eval("(() => { const r = document.getElementById('%s').getBoundingClientRect();"
                           " return [r.left, r.top + window.scrollY, r.right, r.bottom + window.scrollY]; })()"
                           % canvas)
        plot = image.crop(tuple(int(v) for v in box))
        test.assertGreater(len(plot.getcolors(maxcolors=1 << 20)), 10, "%s: %s is empty" % (name, canvas))
    return image


def main():
    global MONITOR, WORK, BROWSER
    MONITOR = os.path.abspath(sys.argv[1])
    WORK = os.path.abspath(sys.argv[2])
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    BROWSER = Browser()
    try:
        program = unittest.main(module="__main__", argv=sys.argv[:1], exit=False, verbosity=2)
    finally:
        BROWSER.close()
    result = program.result
    print("%d passed, %d failed" % (result.testsRun - len(result.failures) - len(result.errors),
                                    len(result.failures) + len(result.errors)))
    sys.exit(0 if result.wasSuccessful() else 1)
