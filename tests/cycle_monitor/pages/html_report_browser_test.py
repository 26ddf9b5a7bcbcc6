#!/usr/bin/python3
"""The HTML report as a person sees it, in headless Chromium.

Makes reports with the built cycle-monitor (during a replayed run, and with
`cycle-monitor report` from JSON reports), opens each from disk and checks,
through the DevTools protocol, what the page shows: the verdict, the plot and
its failed points, hover and zoom, the table of failed cycles with their logs,
hostile console text shown as text, the page a lead attaches to a bug (the
run's name, firmware and limits at the top, the stopped cycle told apart,
the boot times' spread, every cycle in a paged table), and 100,000 cycles
drawn in time. Each page is also screenshotted and the picture checked not
to be blank.

Usage: html_report_browser_test.py CYCLE_MONITOR WORK_DIR
"""
import datetime
import json
import os
import pathlib
import random
import sys
import time
import unittest

from reboot_stress_lava import countdown_contract  # tools/lava, on PYTHONPATH

COUNTDOWN = countdown_contract.read()

import page_browser as page
from page_browser import boot_run, json_report, run

def prompt(seconds):
    return COUNTDOWN.line(seconds).decode()


BOOT = "\x1b[2J\x1b[01;01HBdsDxe: starting Boot0001 \"UEFI Misc Device\"\r\n"


def timed_log(path, lines):
    with open(path, "wb") as f:
        for at, text in lines:
            f.write(("[%10.3f] " % at).encode() + text.encode())


def countdown(lines, at, prompts=tuple(COUNTDOWN.prompts)):
    lines.append((at - 0.3, BOOT))
    for i, s in enumerate(prompts):
        lines.append((at + i, prompt(s)))


# What the tests read off a page.
PLOT = "Chart.getChart(document.getElementById('boot-plot'))"
FAILED_POINTS = PLOT + ".data.datasets.filter(d => d.role === 'failed').flatMap(d => d.data.map(p => p.x))"
DRAWN_FAILED = ("(() => { const c = " + PLOT + "; const a = c.chartArea; return c.data.datasets"
                ".map((d, i) => [d, c.getDatasetMeta(i)]).filter(([d]) => d.role === 'failed')"
                ".flatMap(([d, m]) => m.data.map((e, k) => [e, d.data[k].x]).filter(([e]) => !m.hidden"
                " && e.x >= a.left - 1 && e.x <= a.right + 1 && e.y >= a.top - 1 && e.y <= a.bottom + 1)"
                ".map(([, x]) => x)); })()")
TABLE_ROWS = ("[...document.querySelectorAll('#failure-table tbody tr')].map(r => ["
              "r.cells[0].textContent, r.cells[3].textContent, r.cells[4].textContent, r.cells[5].textContent,"
              " r.cells[1].textContent])")
FACT = "(name => [...document.querySelectorAll('table.facts tr')].find(r => r.cells[0].textContent === name)" \
       ".cells[1].textContent)"


class HtmlReportInBrowserTest(unittest.TestCase):
    def check_screenshot(self, name):
        page.check_screenshot(self, name, ["boot-plot"])

    def test_failed_run_shows_every_failure_with_its_log(self):
        logs = os.path.join(page.WORK, "failures-logs")
        os.makedirs(logs, exist_ok=True)
        cycles = []
        for n in range(1, 31):
            cycles.append((n, "reset", round(4.0 + 0.05 * (n % 7), 3), None))
        cycles[7] = (8, "hang", None, "no prompt within 120 s after the reset")
        cycles[15] = (16, "anomaly", 4.412, "missing prompt 3")
        cycles[22] = (23, "hang", 9.5, "prompt 2 overdue")
        for number, outcome, _, _ in cycles:
            if outcome != "reset":
                with open(os.path.join(logs, "cycle-%06d-%s.log" % (number, outcome)), "w") as f:
                    f.write("[    %d.000] BdsDxe: starting Boot0001\r\n[    %d.500] last words of cycle %d\r\n"
                            % (number * 10, number * 10, number))
        json_report(os.path.join(page.WORK, "failures.json"), cycles, passed=False)
        run(["report", "failures.json", "--html", "failures.html", "--log-dir", logs], 0)

        page.BROWSER.open(os.path.join(page.WORK, "failures.html"), timeout=60)
        self.assertEqual(page.BROWSER.eval("document.getElementById('verdict').textContent"), "FAILED")
        self.assertEqual(page.BROWSER.eval(FACT + "('hangs')"), "2")
        self.assertEqual(page.BROWSER.eval(FACT + "('anomalies')"), "1")
        self.assertEqual(sorted(page.BROWSER.eval(FAILED_POINTS)), [8, 16, 23])
        self.assertEqual(sorted(page.BROWSER.eval(DRAWN_FAILED)), [8, 16, 23])
        self.assertEqual(page.BROWSER.eval(PLOT + ".data.datasets.find(d => d.role === 'boot').data.length"), 29)
        self.assertTrue(page.BROWSER.eval(PLOT + ".data.datasets.some(d => d.role === 'mean')"))
        self.assertTrue(page.BROWSER.eval(PLOT + ".data.datasets.some(d => d.role === 'median')"))
        self.assertGreater(page.BROWSER.eval("Chart.getChart(document.getElementById('boot-histogram'))"
                                        ".data.datasets[0].data.reduce((a, b) => a + b)"), 0)
        rows = page.BROWSER.eval(TABLE_ROWS)
        self.assertEqual([r[:3] for r in rows], [
            ["8", "hang", "no prompt within 120 s after the reset"],
            ["16", "anomaly", "missing prompt 3"],
            ["23", "hang", "prompt 2 overdue"]])
        for row, number in zip(rows, (8, 16, 23)):
            self.assertIn("last words of cycle %d\n" % number, row[3])
        # When each began, into the run and by the clock (the report's start plus its began_at_s).
        with open(os.path.join(page.WORK, "failures.json")) as f:
            started = json.load(f)["started_at"]
        start = datetime.datetime.strptime(started, "%Y-%m-%dT%H:%M:%SZ")
        self.assertEqual(rows[0][4], "1 min 20 s into the run" +
                         (start + datetime.timedelta(seconds=80)).strftime("%Y-%m-%d %H:%M:%S UTC"))
        # Each outcome leads to what it means and what to attach to a bug.
        page.BROWSER.eval("document.querySelector('#failure-table tbody tr a.triage-link').click()")
        self.assertEqual(page.BROWSER.eval("location.hash"), "#triage-hang")
        self.assertIn("Attach to the bug", page.BROWSER.eval("document.querySelector(':target').textContent"))
        self.assertEqual(page.BROWSER.eval("[...document.querySelectorAll('.triage-note h3')].map(h => h.textContent)"),
                         ["hang", "anomaly"])
        page.BROWSER.eval("window.scrollTo(0, 0)")

        # Hover over the hang without a boot time: its cycle, time and outcome.
        # The chart handles the move on its next animation frame, which a busy
        # host delays: move again until the tooltip is up (or give up at 10 s).
        deadline = time.monotonic() + 10
        while True:
            point = page.BROWSER.eval("(() => { const c = " + PLOT + "; const i = c.data.datasets.findIndex(d => "
                                 "d.role === 'failed' && d.data.some(p => p.x === 8)); const m = c.getDatasetMeta(i);"
                                 " const k = c.data.datasets[i].data.findIndex(p => p.x === 8);"
                                 " const r = c.canvas.getBoundingClientRect();"
                                 " return [r.left + m.data[k].x, r.top + m.data[k].y]; })()")
            page.BROWSER.call("Input.dispatchMouseEvent", type="mouseMoved", x=point[0], y=point[1])
            time.sleep(0.3)
            if page.BROWSER.eval("(" + PLOT + ".tooltip.title || []).length > 0") or time.monotonic() > deadline:
                break
        tooltip = page.BROWSER.eval(PLOT + ".tooltip.title.concat(" + PLOT + ".tooltip.body.flatMap(b => b.lines))")
        self.assertEqual(tooltip[0], "cycle 8")
        self.assertIn("no boot time, hang: no prompt within 120 s after the reset", tooltip)
        self.check_screenshot("failures")

        # Zoom: drag across the middle of the plot, then double-click to see all.
        area = page.BROWSER.eval("(() => { const c = " + PLOT + "; const r = c.canvas.getBoundingClientRect();"
                            " return [r.left + c.chartArea.left, r.left + c.chartArea.right,"
                            " r.top + (c.chartArea.top + c.chartArea.bottom) / 2]; })()")
        left, right, middle = area
        width = right - left
        for kind, x in (("mousePressed", left + 0.4 * width), ("mouseMoved", left + 0.5 * width),
                        ("mouseReleased", left + 0.6 * width)):
            page.BROWSER.call("Input.dispatchMouseEvent", type=kind, x=x, y=middle, button="left", clickCount=1)
        zoomed = page.BROWSER.eval("[" + PLOT + ".scales.x.min, " + PLOT + ".scales.x.max]")
        self.assertGreater(zoomed[0], 5)
        self.assertLess(zoomed[1], 25)
        page.BROWSER.eval("document.getElementById('zoom-reset').click()")
        self.assertEqual(page.BROWSER.eval("[" + PLOT + ".scales.x.min <= 1, " + PLOT + ".scales.x.max >= 30]"),
                         [True, True])

    def test_the_page_a_lead_attaches_to_a_bug(self):
        cycles = boot_run(240, seed=3, mean=21.0, spread=0.6)
        for n, reason in ((57, "boot took 31.204 s, over 30 s"), (181, "boot took 30.517 s, over 30 s")):
            cycles[n - 1] = (n, "slow-boot", float(reason.split()[2]), reason)
        cycles[99] = (100, "anomaly", 21.3, "missing prompt 3")
        json_report(os.path.join(page.WORK, "board.json"), cycles, passed=False, confirmed=True, cycles_wanted=239,
                    name="board07", meta={"firmware": "2.14.1-rc3", "ticket": "FW-1234"}, tool_version="1.0.0",
                    host="lab7", limits={"cycles": 239, "duration_s": None, "hang_timeout_s": 120,
                                         "stop_timeout_s": 10, "max_boot_time_s": 30})
        with open(os.path.join(page.WORK, "board.csv"), "w") as f:
            f.write("cycle,outcome\n")
        run(["report", "board.json", "--html", "board.html", "--csv", "board.csv"], 0)
        page.BROWSER.open(os.path.join(page.WORK, "board.html"), timeout=60)
        self.assertEqual(page.BROWSER.eval("document.getElementById('verdict').textContent"), "FAILED")
        self.assertEqual(page.BROWSER.eval("document.getElementById('run-name').textContent"), "board07")
        self.assertEqual(page.BROWSER.eval("document.getElementById('provenance').textContent"),
                         "firmware 2.14.1-rc3 \u00b7 cycle-monitor 1.0.0 on lab7")
        self.assertEqual(page.BROWSER.eval(FACT + "('cycles done')"),
                         "240: the 239 asked for, then cycle 240, the one ESC stopped")
        self.assertEqual(page.BROWSER.eval(FACT + "('slow boots')"), "2")
        self.assertIn("a boot over 30 s fails its cycle (slow boot)", page.BROWSER.eval(FACT + "('limits')"))
        self.assertEqual(page.BROWSER.eval(FACT + "('failed because')"), "1 anomaly, 2 slow boots")
        self.assertEqual(page.BROWSER.eval("document.body.innerText.split('stop confirmed').length - 1"), 1)
        for figure in ("median", "95th percentile", "99th percentile", "standard deviation", "fastest", "slowest"):
            self.assertRegex(page.BROWSER.eval(FACT + "('%s')" % figure), r"^\d+\.\d{3} s$", figure)
        self.assertRegex(page.BROWSER.eval(FACT + "('failed cycles')"),
                         r"^3 of 240 cycles, at most \d+\.\d+ % \(95 % confidence\)")
        # The boot-time axis does not start at zero, and says so.
        self.assertGreater(page.BROWSER.eval(PLOT + ".scales.y.min"), 15)
        self.assertIn("starts at", page.BROWSER.eval("document.getElementById('axis-note').textContent"))
        self.assertIn("not at zero", page.BROWSER.eval("document.getElementById('axis-note').textContent"))
        # Freedman-Diaconis bins, as many as the data says.
        bins = page.BROWSER.eval("Page.data.histogram_bins")
        self.assertGreater(bins, 5)
        self.assertEqual(page.BROWSER.eval("Chart.getChart(document.getElementById('boot-histogram'))"
                                           ".data.labels.length"), bins)
        self.assertEqual(page.BROWSER.eval("document.getElementById('csv-link').getAttribute('href')"), "board.csv")
        # Every cycle, fifty a page; the filter keeps the failed ones; a cycle is found by its number.
        rows = "[...document.querySelectorAll('#cycle-table tbody tr')].map(r => [...r.cells].map(c => c.textContent))"
        first = page.BROWSER.eval(rows)
        self.assertEqual(len(first), 50)
        self.assertEqual(first[0][:2], ["1", "reset"])
        self.assertEqual(page.BROWSER.eval("document.getElementById('page-number').textContent"),
                         "page 1 of 5 (240 cycles)")
        page.BROWSER.eval("document.getElementById('next-page').click()")
        self.assertEqual(page.BROWSER.eval(rows)[6], ["57", "slow-boot", "31.204 s", "boot took 31.204 s, over 30 s"])
        page.BROWSER.eval("(() => { const i = document.getElementById('go-to-cycle'); i.value = '181';"
                          " i.dispatchEvent(new Event('change')); })()")
        self.assertIn(["181", "slow-boot", "30.517 s", "boot took 30.517 s, over 30 s"], page.BROWSER.eval(rows))
        page.BROWSER.eval("document.getElementById('failed-only').click()")
        self.assertEqual([r[:2] for r in page.BROWSER.eval(rows)],
                         [["57", "slow-boot"], ["100", "anomaly"], ["181", "slow-boot"]])
        page.BROWSER.eval("document.getElementById('failed-only').click()")
        self.check_screenshot("run-page")

    def test_few_boots_get_no_histogram_and_the_page_says_why(self):
        json_report(os.path.join(page.WORK, "few.json"), boot_run(4, seed=1), passed=True, cycles_wanted=3)
        run(["report", "few.json", "--html", "few.html"], 0)
        page.BROWSER.open(os.path.join(page.WORK, "few.html"), timeout=60)
        self.assertIsNone(page.BROWSER.eval("document.getElementById('boot-histogram')"))
        self.assertIn("too few for a histogram, which takes 8",
                      page.BROWSER.eval("document.getElementById('no-histogram').textContent"))
        self.assertEqual(page.BROWSER.eval(FACT + "('cycles done')"),
                         "4: the 3 asked for, then cycle 4, the one ESC stopped")
        self.check_screenshot("few-boots")

    def test_replayed_run_writes_the_report_at_its_end(self):
        lines = []
        countdown(lines, 5)
        countdown(lines, 15, (5, 4, 2, 1))
        countdown(lines, 25)
        countdown(lines, 200)  # silent for longer than the hang timeout
        timed_log(os.path.join(page.WORK, "replay.log"), lines)
        logs = os.path.join(page.WORK, "replay-logs")
        run(["--replay", "replay.log", "--hang-timeout", "60", "--log-dir", logs, "--html", "replay.html"], 1)
        page.BROWSER.open(os.path.join(page.WORK, "replay.html"), timeout=60)
        self.assertEqual(page.BROWSER.eval("document.getElementById('verdict').textContent"), "FAILED")
        self.assertEqual(sorted(page.BROWSER.eval(DRAWN_FAILED)), [2, 3])
        rows = page.BROWSER.eval(TABLE_ROWS)
        self.assertEqual([r[:2] for r in rows], [["2", "anomaly"], ["3", "hang"]])
        self.assertIn(COUNTDOWN.prompt(2), rows[0][3])
        self.assertIn(COUNTDOWN.prompt(1), rows[1][3])
        self.check_screenshot("replay")

    def test_a_device_change_fails_its_cycle_on_the_page(self):
        with_stick = "blk:3/0A1B2C3D,pci:9/11111111,usb:1/5E0C11A2,net:1/22222222,gop:1/33333333"
        without = "blk:2/0A1B0000,pci:9/11111111,usb:0/00000000,net:1/22222222,gop:1/33333333"
        lines = []
        for n, at in enumerate((5, 15, 25, 35, 45), start=1):
            lines.append((at - 0.5, "reboot-stress: devices dev=%s\r\n" % (without if n == 3 else with_stick)))
            countdown(lines, at)
        timed_log(os.path.join(page.WORK, "devices.log"), lines)
        run(["--replay", "devices.log", "--html", "devices.html", "--json", "devices.json"], 1)
        page.BROWSER.open(os.path.join(page.WORK, "devices.html"), timeout=60)
        self.assertEqual(page.BROWSER.eval("document.getElementById('verdict').textContent"), "FAILED")
        self.assertEqual(page.BROWSER.eval(DRAWN_FAILED), [3])
        rows = page.BROWSER.eval(TABLE_ROWS)
        self.assertEqual([r[:2] for r in rows], [["3", "device-change"]])
        self.assertEqual(rows[0][2], "devices differ from the baseline (cycle 1): blk 3 -> 2 handles, hash "
                                     "0A1B2C3D -> 0A1B0000; usb 1 -> 0 handles, hash 5E0C11A2 -> 00000000")
        self.assertEqual(page.BROWSER.eval(FACT + "('device changes')"), "1")
        self.assertEqual(page.BROWSER.eval(FACT + "('device baseline')"), with_stick + " (cycle 1)")
        self.check_screenshot("device-change")

    def test_clean_run_says_nothing_failed(self):
        lines = []
        for at in (5, 15, 25, 35, 45):
            countdown(lines, at)
        timed_log(os.path.join(page.WORK, "clean.log"), lines)
        run(["--replay", "clean.log", "--html", "clean.html"], 0)
        page.BROWSER.open(os.path.join(page.WORK, "clean.html"), timeout=60)
        self.assertEqual(page.BROWSER.eval("document.getElementById('verdict').textContent"), "PASSED")
        self.assertIn("No cycle failed", page.BROWSER.eval("document.getElementById('no-failures').textContent"))
        self.assertIsNone(page.BROWSER.eval("document.getElementById('failure-table')"))
        self.assertEqual(page.BROWSER.eval(FAILED_POINTS), [])
        self.assertEqual(page.BROWSER.eval(PLOT + ".data.datasets.find(d => d.role === 'boot').data.length"), 3)
        self.check_screenshot("clean")

    def test_console_text_stays_text(self):
        logs = os.path.join(page.WORK, "hostile-logs")
        os.makedirs(logs, exist_ok=True)
        hostile = "<script>window.owned = 1</script></table></td>\"quoted\" 'single' <b>bold</b>"
        with open(os.path.join(logs, "cycle-000002-anomaly.log"), "wb") as f:
            f.write(b"[     1.000] " + hostile.encode() + b" \xff\xfe\xc0 invalid\r\n")
        reason = "</script><script>window.owned = 2</script>\u2028<img src=x onerror='window.owned=3'>"
        json_report(os.path.join(page.WORK, "hostile.json"),
                    [(1, "reset", 4.1, None), (2, "anomaly", 4.2, reason), (3, "reset", 4.3, None)], passed=False,
                    source="serial </title><script>window.owned=4</script>")
        run(["report", "hostile.json", "--html", "hostile.html", "--log-dir", logs], 0)
        page.BROWSER.open(os.path.join(page.WORK, "hostile.html"), timeout=60)
        self.assertIsNone(page.BROWSER.eval("window.owned === undefined ? null : window.owned"))
        self.assertEqual(page.BROWSER.eval("document.querySelectorAll('script').length"), 3)
        # The triage notes are the page's own markup; nothing from the console is.
        self.assertEqual(
            page.BROWSER.eval("[...document.querySelectorAll('img, b')].filter(e => !e.closest('.triage-note')).length"),
            0)
        rows = page.BROWSER.eval(TABLE_ROWS)
        self.assertEqual(len(rows), 1)
        self.assertEqual(rows[0][2], reason)
        self.assertIn(hostile + " \ufffd\ufffd\ufffd invalid\n", rows[0][3])
        self.assertIn("window.owned=4", page.BROWSER.eval("document.title"))
        self.check_screenshot("hostile")

    def test_hundred_thousand_cycles_draw_in_time(self):
        rng = random.Random(7)
        cycles = []
        failed = set()
        for n in range(1, 100001):
            boot = 4.0 + n * 4e-6 + rng.gauss(0, 0.08) + (1.2 if 61000 <= n < 61200 else 0)
            cycles.append((n, "reset", round(boot, 3), None))
        for n in rng.sample(range(2, 100000), 23):
            failed.add(n)
            hang = len(failed) <= 3
            cycles[n - 1] = (n, "hang" if hang else "anomaly", None if hang else cycles[n - 1][2],
                             "no prompt within 120 s" if hang else "missing prompt 3")
        json_report(os.path.join(page.WORK, "big.json"), cycles, passed=False)
        began = time.time()
        run(["report", "big.json", "--html", "big.html"], 0)
        written = time.time() - began
        size = os.path.getsize(os.path.join(page.WORK, "big.html"))
        self.assertLess(size, 5 << 20)
        loaded = page.BROWSER.open(os.path.join(page.WORK, "big.html"), timeout=120)
        draw_ms = int(page.BROWSER.eval("document.body.dataset.drawMs"))
        boot = page.BROWSER.eval("(() => { const d = " + PLOT + ".data.datasets.find(d => d.role === 'boot');"
                            " return [d._data.length, d.data.length]; })()")
        self.assertEqual(boot[0], 100000 - 3)
        self.assertLess(boot[1], 10000)  # decimated
        self.assertEqual(sorted(page.BROWSER.eval(DRAWN_FAILED)), sorted(failed))
        self.check_screenshot("hundred-thousand")
        print("\n100,000 cycles: report written in %.1f s, %.2f MB; page drawn in %d ms by its script, "
              "ready %.1f s after loading began; %d of %d boot points drawn"
              % (written, size / 1e6, draw_ms, loaded, boot[1], boot[0]), file=sys.stderr)


if __name__ == "__main__":
    page.main()
