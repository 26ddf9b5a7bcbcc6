#!/usr/bin/python3
"""Two runs compared, as a person sees the page, in headless Chromium.

Makes two JSON reports whose answer is known (the new run 2.5 s slower from
cycle 250 on), compares them with `cycle-monitor compare BASE NEW --html`,
and checks through the DevTools protocol what the page shows: the verdict,
both runs' figures side by side, their distribution functions, histograms on
shared bins and boot times per cycle drawn over each other. The page is
screenshotted and checked not to be blank.

Usage: compare_page_browser_test.py CYCLE_MONITOR WORK_DIR
"""
import os
import unittest

import page_browser as page
from page_browser import boot_run, json_report, run

CHART = "Chart.getChart(document.getElementById('%s'))"
FIGURE = ("(name => [...document.querySelectorAll('#figure-table tr')].find(r => r.cells[0].textContent === name)"
          ".cells)")


class ComparePageInBrowserTest(unittest.TestCase):
    def test_a_slower_new_run_is_drawn_over_its_base(self):
        json_report(os.path.join(page.WORK, "base.json"), boot_run(500, seed=1, mean=20, spread=0.4), passed=True,
                    cycles_wanted=499, name="board07", meta={"firmware": "2.14.0"})
        json_report(os.path.join(page.WORK, "new.json"),
                    boot_run(500, seed=2, mean=20, spread=0.4, shift_from=250, shift=2.5, hangs=(77,)),
                    passed=False, confirmed=True, cycles_wanted=499, name="board07",
                    meta={"firmware": "2.15.0-rc1"})
        result = run(["compare", "base.json", "new.json", "--html", "compared.html"], 1)
        self.assertIn("REGRESSION: NEW is slower than BASE", result.stdout)
        page.BROWSER.open(os.path.join(page.WORK, "compared.html"), timeout=60)
        self.assertEqual(page.BROWSER.eval("document.getElementById('verdict').textContent"), "REGRESSION")
        self.assertIn("lower bound", page.BROWSER.eval("document.getElementById('answer').textContent"))
        self.assertEqual(page.BROWSER.eval("[...%s('firmware')].map(c => c.textContent)" % FIGURE),
                         ["firmware", "2.14.0", "2.15.0-rc1"])
        self.assertEqual(page.BROWSER.eval("[...%s('failed cycles')].map(c => c.textContent)" % FIGURE),
                         ["failed cycles", "0", "1"])
        # The distribution functions: both, each rising from 0 to 1, NEW's median well right of BASE's.
        ecdf = page.BROWSER.eval(CHART % "ecdf-plot" + ".data.datasets.map(d => [d.label, d.data[0].y,"
                                 " d.data[d.data.length - 1].y, d.data.find(p => p.y >= 0.5).x])")
        self.assertEqual([e[0] for e in ecdf], ["BASE: board07", "NEW: board07"])
        self.assertEqual([e[1:3] for e in ecdf], [[0, 1], [0, 1]])
        self.assertGreater(ecdf[1][3], ecdf[0][3] + 0.1)
        # Shared bins, each run's shares adding up to 100 %.
        shares = page.BROWSER.eval(CHART % "compare-histogram" + ".data.datasets.map(d => d.data.reduce((a, b) =>"
                                   " a + b))")
        self.assertEqual([round(s) for s in shares], [100, 100])
        per_cycle = page.BROWSER.eval(CHART % "cycle-plot" + ".data.datasets.map(d => d.data.length)")
        self.assertEqual(per_cycle, [500, 499])
        self.assertIn("not at zero", page.BROWSER.eval("document.getElementById('ecdf-note').textContent"))
        page.check_screenshot(self, "compare", ["ecdf-plot", "compare-histogram", "cycle-plot"])


class CompareAnswersInBrowserTest(unittest.TestCase):
    def test_too_little_evidence_is_inconclusive(self):
        json_report(os.path.join(page.WORK, "few-base.json"), boot_run(4, seed=5, mean=11.5, spread=2.5),
                    passed=True, name="board07", meta={"firmware": "1.4.2"})
        json_report(os.path.join(page.WORK, "few-new.json"), boot_run(4, seed=6, mean=11.5, spread=2.5),
                    passed=True, name="board07", meta={"firmware": "1.5.0"})
        result = run(["compare", "few-base.json", "few-new.json", "--html", "inconclusive.html"], 3)
        self.assertIn("INCONCLUSIVE: ", result.stdout)
        page.BROWSER.open(os.path.join(page.WORK, "inconclusive.html"), timeout=60)
        self.assertEqual(page.BROWSER.eval("document.getElementById('verdict').textContent"), "INCONCLUSIVE")
        self.assertIn("about 90 cycles a run", page.BROWSER.eval("document.getElementById('answer').textContent"))
        page.check_screenshot(self, "compare-inconclusive", ["ecdf-plot"])

    def test_boards_pooled(self):
        """1.4.2 on three boards, 1.5.0 on those and a fourth, each board 0.3 s slower: pooled board by board."""
        base, new = [], []
        for i, mean in enumerate((4.0, 12.0, 30.0)):
            name = "board%02d" % (i + 1)
            for side, shift, into in (("old", 0.0, base), ("new", 0.3, new)):
                path = "%s-%s.json" % (name, side)
                json_report(os.path.join(page.WORK, path),
                            boot_run(300, seed=40 + 2 * i + len(into), mean=mean + shift, spread=0.3),
                            passed=True, name=name, meta={"firmware": "1.4.2" if side == "old" else "1.5.0"})
                into.append(path)
        json_report(os.path.join(page.WORK, "board04-new.json"), boot_run(300, seed=60, mean=8.0, spread=0.3),
                    passed=True, name="board04", meta={"firmware": "1.5.0"})
        new.append("board04-new.json")
        result = run(["compare", "--base"] + base + ["--new"] + new + ["--html", "pooled.html"], 1)
        self.assertIn("board board04: ran only on NEW, not compared", result.stdout)
        page.BROWSER.open(os.path.join(page.WORK, "pooled.html"), timeout=60)
        self.assertEqual(page.BROWSER.eval("document.getElementById('verdict').textContent"), "REGRESSION")
        findings = page.BROWSER.eval("document.getElementById('findings').textContent")
        self.assertIn("inverse of its variance", findings)
        self.assertIn("Cochran-Mantel-Haenszel", findings)
        # Each side is several reports: the boards compared say what it is, not one report, console or start.
        self.assertEqual(page.BROWSER.eval("document.querySelector('#figures h2').textContent"), "The two sides")
        self.assertEqual(page.BROWSER.eval("[..." + FIGURE + "('boards compared')].map(c => c.textContent)"),
                         ["boards compared", "board01, board02, board03", "board01, board02, board03"])
        self.assertIsNone(page.BROWSER.eval("[...document.querySelectorAll('#figure-table th')]"
                                            ".find(th => ['report', 'ran on', 'started'].includes(th.textContent))"
                                            " || null"))
        page.check_screenshot(self, "compare-pooled", ["ecdf-plot"])


if __name__ == "__main__":
    page.main()
