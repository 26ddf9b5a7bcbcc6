#!/usr/bin/python3
"""The HTML report as a person sees it, in headless Chromium.

Makes reports with the built cycle-monitor (during a replayed run, and with
`cycle-monitor report` from JSON reports), opens each from disk and checks,
through the DevTools protocol, what the page shows: the verdict, the plot and
its failed points, hover and zoom, the table of failed cycles with their logs,
hostile console text shown as text, and 100,000 cycles drawn in time. Each
page is also screenshotted and the picture checked not to be blank.

Usage: html_report_browser_test.py CYCLE_MONITOR WORK_DIR
"""
import os
import random
import sys
import time
import unittest

import page_browser as page
from page_browser import json_report, run

# What the tests read off a page.
PLOT = "Chart.getChart(document.getElementById('boot-plot'))"
FAILED_POINTS = PLOT + ".data.datasets.filter(d => d.role === 'failed').flatMap(d => d.data.map(p => p.x))"
DRAWN_FAILED = ("(() => { const c = " + PLOT + "; const a = c.chartArea; return c.data.datasets"
                ".map((d, i) => [d, c.getDatasetMeta(i)]).filter(([d]) => d.role === 'failed')"
                ".flatMap(([d, m]) => m.data.map((e, k) => [e, d.data[k].x]).filter(([e]) => !m.hidden"
                " && e.x >= a.left - 1 && e.x <= a.right + 1 && e.y >= a.top - 1 && e.y <= a.bottom + 1)"
                ".map(([, x]) => x)); })()")
TABLE_ROWS = ("[...document.querySelectorAll('#failure-table tbody tr')].map(r => ["
              "r.cells[0].textContent, r.cells[2].textContent, r.cells[3].textContent, r.cells[4].textContent])")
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

        # Hover over the hang without a boot time: its cycle, time and outcome.
        point = page.BROWSER.eval("(() => { const c = " + PLOT + "; const i = c.data.datasets.findIndex(d => "
                             "d.role === 'failed' && d.data.some(p => p.x === 8)); const m = c.getDatasetMeta(i);"
                             " const k = c.data.datasets[i].data.findIndex(p => p.x === 8);"
                             " const r = c.canvas.getBoundingClientRect();"
                             " return [r.left + m.data[k].x, r.top + m.data[k].y]; })()")
        page.BROWSER.call("Input.dispatchMouseEvent", type="mouseMoved", x=point[0], y=point[1])
        time.sleep(0.3)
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
        self.assertIn("Press ESC in 2 second", rows[0][3])
        self.assertIn("Press ESC in 1 second", rows[1][3])
        self.check_screenshot("replay")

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
        self.assertEqual(page.BROWSER.eval("document.querySelectorAll('img, b').length"), 0)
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
