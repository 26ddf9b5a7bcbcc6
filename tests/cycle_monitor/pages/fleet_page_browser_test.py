#!/usr/bin/python3
"""The index of many runs as a person sees it, in headless Chromium.

Makes JSON reports of constructed runs, the index of them with `cycle-monitor
report A.json B.json ... --html index.html --pages DIR`, opens it from disk
and checks through the DevTools protocol what it shows: a row a run with the
verdict its evidence gives (not what its report claims), the small plots
drawn, sorting by a column, the links to each run's page; and that 100 runs
of 10,000 cycles each make a page that stays small and draws quickly (the
size and times are printed). Each page is screenshotted and checked not to
be blank.

Usage: fleet_page_browser_test.py CYCLE_MONITOR WORK_DIR
"""
import fcntl
import json
import os
import sys
import time
import unittest

import page_browser as page
from page_browser import boot_run, json_report, run

ROWS = ("[...document.querySelectorAll('#run-table tbody tr')].map(r => ["
        "r.cells[1].querySelector('a, .source') ? r.cells[1].firstChild.textContent : '', r.cells[2].firstChild"
        ".textContent])")
# The pixels of each small plot that are not its background.
INKED = ("[...document.querySelectorAll('#run-table canvas')].map(c => { const d = c.getContext('2d')"
         ".getImageData(0, 0, c.width, c.height).data; let n = 0; for (let i = 0; i < d.length; i += 4)"
         " if (d[i] !== 245 || d[i + 1] !== 247 || d[i + 2] !== 250) if (d[i + 3] > 0) n++; return n; })")


# The countdown's prompts, as the application prints them.
from reboot_stress_lava import countdown_contract  # tools/lava, on PYTHONPATH  # noqa: E402

COUNTDOWN = countdown_contract.read()


def fleet(directory, count, cycles, seed):
    """`count` reports of `cycles` cycles in `directory`: every seventh a shifted boot time from the middle
    on, every fifth with hangs; the third claims to have passed over a hang. Their paths."""
    os.makedirs(os.path.join(page.WORK, directory), exist_ok=True)
    paths = []
    for i in range(count):
        hangs = (cycles // 3, cycles // 2 + 7) if i % 5 == 4 or i == 2 else ()
        shift = 1.5 if i % 7 == 6 else 0.0
        rows = boot_run(cycles, seed=seed + i, mean=4.0 + 0.05 * (i % 4), shift_from=cycles // 2, shift=shift,
                        hangs=hangs)
        path = os.path.join(directory, "board%02d.json" % (i + 1))
        json_report(os.path.join(page.WORK, path), rows, passed=not hangs or i == 2, confirmed=True,
                    cycles_wanted=cycles - 1, name="board%02d" % (i + 1),
                    meta={"firmware": "2.14.%d" % (i % 3)}, tool_version="1.0.0")
        paths.append(path)
    return paths


class FleetPageInBrowserTest(unittest.TestCase):
    def test_twenty_runs_each_judged_by_its_evidence(self):
        reports = fleet("twenty", 20, 300, seed=100)
        result = run(["report"] + reports + ["--html", "twenty/index.html", "--pages", "twenty/runs"], 0)
        self.assertEqual(result.stdout, "wrote twenty/index.html: 20 runs, 5 FAILED; each run's page in twenty/runs\n")
        page.BROWSER.open(os.path.join(page.WORK, "twenty/index.html"), timeout=60)
        self.assertEqual(page.BROWSER.eval("document.getElementById('verdict').textContent"), "FAILED")
        rows = page.BROWSER.eval(ROWS)
        self.assertEqual(len(rows), 20)
        failed = [name for name, verdict in rows if verdict == "FAILED"]
        # board03's report says it passed; its hangs say otherwise.
        self.assertEqual(failed, ["board03", "board05", "board10", "board15", "board20"])
        self.assertIn("1 report says its run passed",
                      page.BROWSER.eval("document.getElementById('contradiction').textContent"))
        # Every small plot has ink, and the failed runs' show their failures as red ticks at the foot.
        inked = page.BROWSER.eval(INKED)
        self.assertEqual(len(inked), 20)
        self.assertTrue(all(n > 100 for n in inked), inked)
        red_feet = page.BROWSER.eval(
            "[...document.querySelectorAll('#run-table canvas')].map(c => { const d = c.getContext('2d')"
            ".getImageData(0, c.height - 3, c.width, 1).data; for (let i = 0; i < d.length; i += 4)"
            " if (d[i] > 200 && d[i + 1] < 80) return true; return false; })")
        self.assertEqual([rows[i][0] for i, red in enumerate(red_feet) if red], failed)
        # The chart of medians: one point a run, the shifted runs' 95th percentile well above the rest.
        p95 = page.BROWSER.eval("Chart.getChart(document.getElementById('fleet-plot')).data.datasets[1].data"
                                ".map(p => p.y)")
        self.assertEqual(len(p95), 20)
        self.assertGreater(p95[6], max(p95[:6]) + 1)
        self.check_screenshot("fleet-twenty", ["fleet-plot"])

        # Sorted by the boot median, high to low: the shifted runs first.
        page.BROWSER.eval("(() => { const th = [...document.querySelectorAll('#run-table th')]"
                          ".find(h => h.textContent === 'boot median'); th.click(); th.click(); })()")
        order = [name for name, _ in page.BROWSER.eval(ROWS)]
        self.assertEqual(sorted(order[:2]), ["board07", "board14"])
        self.assertEqual(sorted(order), ["board%02d" % i for i in range(1, 21)])
        # A run's link opens its own page.
        href = page.BROWSER.eval("document.querySelector('#run-table a').getAttribute('href')")
        self.assertTrue(href.startswith("runs/board"), href)
        page.BROWSER.open(os.path.join(page.WORK, "twenty", href), timeout=60)
        self.assertIn("firmware 2.14.", page.BROWSER.eval("document.getElementById('provenance').textContent"))

    def test_a_hundred_runs_of_ten_thousand_cycles(self):
        began = time.time()
        reports = fleet("hundred", 100, 10000, seed=1000)
        made = time.time() - began
        began = time.time()
        run(["report"] + reports + ["--html", "hundred/index.html"], 0)
        indexed = time.time() - began
        size = os.path.getsize(os.path.join(page.WORK, "hundred/index.html"))
        self.assertLess(size, 1 << 20)
        loaded = page.BROWSER.open(os.path.join(page.WORK, "hundred/index.html"), timeout=120)
        draw_ms = int(page.BROWSER.eval("document.body.dataset.drawMs"))
        self.assertEqual(len(page.BROWSER.eval(ROWS)), 100)
        # Every small plot is drawn: board05 timed one boot (a dot), the others a line of boots.
        inked = page.BROWSER.eval(INKED)
        self.assertTrue(all(n > 0 for n in inked), inked)
        self.assertTrue(all(n > 100 for n in inked[:4] + inked[5:]), inked)
        self.check_screenshot("fleet-hundred", ["fleet-plot"])
        began = time.time()
        run(["report"] + reports + ["--html", "hundred/with-pages.html", "--pages", "hundred/runs"], 0)
        with_pages = time.time() - began
        pages = sum(os.path.getsize(os.path.join(page.WORK, "hundred/runs", name))
                    for name in os.listdir(os.path.join(page.WORK, "hundred/runs")))
        print("\n100 runs of 10,000 cycles (%.0f MB of JSON, made in %.0f s): index written in %.1f s, %.2f MB; "
              "drawn in %d ms by its script, ready %.1f s after loading began; with --pages %.1f s, the 100 pages "
              "%.0f MB" % (sum(os.path.getsize(os.path.join(page.WORK, r)) for r in reports) / 1e6, made, indexed,
                          size / 1e6, draw_ms, loaded, with_pages, pages / 1e6), file=sys.stderr)

    def test_a_running_board_and_a_hangs_log(self):
        """A lab's index mid-night: one board still running (its monitor holds its report), one whose hang's
        log was kept in its --log-dir, the rest passed."""
        os.makedirs(os.path.join(page.WORK, "lab/json"), exist_ok=True)
        reports = []
        for i in range(1, 5):
            path = "lab/json/board%02d.json" % i
            json_report(os.path.join(page.WORK, path), boot_run(200, seed=300 + i, mean=4.0 + 0.4 * i),
                        passed=True, cycles_wanted=199, name="board%02d" % i, meta={"firmware": "1.5.0"})
            reports.append(path)
        # board05 hangs in its third cycle; its monitor kept the log in its --log-dir.
        with open(os.path.join(page.WORK, "board05.log"), "w") as f:
            for cycle, at in enumerate((5.0, 15.0, 25.0)):
                f.write("[%10.3f] BdsDxe: starting Boot0001\r\n" % (at - 0.3))
                if cycle == 2:
                    f.write("[%10.3f] X64 Exception Type - 0E(#PF - Page-Fault) CPU Apic ID - 00000000\r\n" % at)
                    break
                for n, seconds in enumerate(COUNTDOWN.prompts):
                    f.write("[%10.3f] %s\r\n" % (at + n, COUNTDOWN.prompt(seconds)))
            f.write("[%10.3f]#tick\n" % 200.0)
        run(["--replay", "board05.log", "--hang-timeout", "60", "--name", "board05", "--meta", "firmware=1.5.0",
             "--log-dir", "lab/logs/board05", "--json", "lab/json/board05.json"], 1)
        reports.append("lab/json/board05.json")
        # board06 is 40 cycles into its run: no summary yet, its report held by its monitor.
        running = "lab/json/board06.json"
        json_report(os.path.join(page.WORK, running), boot_run(40, seed=306, stop=False), passed=True,
                    cycles_wanted=1000, name="board06", meta={"firmware": "1.5.0"})
        with open(os.path.join(page.WORK, running)) as f:
            report = json.load(f)
        report["summary"] = None
        report["started_at"] = "2026-12-17T15:58:02Z"
        with open(os.path.join(page.WORK, running), "w") as f:
            json.dump(report, f)
        reports.append(running)
        with open(os.path.join(page.WORK, running)) as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            result = run(["report"] + reports + ["--html", "lab/index.html", "--pages", "lab/runs"], 0)
        self.assertEqual(result.stdout, "wrote lab/index.html: 6 runs, 1 running, 1 FAILED; each run's page in "
                                        "lab/runs\n")
        page.BROWSER.open(os.path.join(page.WORK, "lab/index.html"), timeout=60)
        self.assertEqual(page.BROWSER.eval("document.getElementById('verdict').textContent"), "FAILED")
        rows = page.BROWSER.eval(ROWS)
        self.assertEqual([verdict for _, verdict in rows], ["PASSED"] * 4 + ["FAILED", "RUNNING"])
        self.assertEqual(page.BROWSER.eval("document.querySelector('tr.running .why').textContent"),
                         "40 cycles so far, since 2026-12-17T15:58:02Z")
        # The top chart names each run on its axis; the table says when each began.
        labels = page.BROWSER.eval("Chart.getChart(document.getElementById('fleet-plot')).scales.x.ticks"
                                   ".map(t => t.label)")
        self.assertIn("#6 board06", labels)
        self.assertEqual(page.BROWSER.eval("document.querySelector('tr.running td.started').textContent"),
                         "2026-12-17 15:58:02")
        # Each small plot on its own scale: board01's (4.4 s) and board04's (5.6 s) do not overlap.
        scales = page.BROWSER.eval("[...document.querySelectorAll('#run-table canvas')].map(c => c.title)")
        self.assertRegex(scales[0], r"^4\.\d+ s at the foot to 4\.\d+ s at the top$")
        self.assertRegex(scales[3], r"^5\.\d+ s at the foot to 5\.\d+ s at the top$")
        # Every small plot is drawn: board05 timed one boot (a dot), the others a line of boots.
        inked = page.BROWSER.eval(INKED)
        self.assertTrue(all(n > 0 for n in inked), inked)
        self.assertTrue(all(n > 100 for n in inked[:4] + inked[5:]), inked)
        self.check_screenshot("lab-running-and-hang", ["fleet-plot"])
        page.BROWSER.open(os.path.join(page.WORK, "lab/runs/board05.html"), timeout=60)
        self.assertIn("Page-Fault", page.BROWSER.eval("document.querySelector('#failure-table pre.log').textContent"))
        page.check_screenshot(self, "lab-hang-page", [])

    def test_a_week_of_runs_grouped_by_firmware_and_over_days(self):
        """The unit's folder of a week's runs: three boards a night, board01 slowing 0.15 s a night, firmware 1.5.0
        from the fourth night on booting 0.8 s slower and hanging now and then. The index groups them by firmware;
        the trends page draws a line a board and a firmware through the nights."""
        lib = os.path.join(page.WORK, "week/var/lib/reboot-stress")
        for night in range(7):
            for board in (1, 2, 3):
                firmware = "1.5.0" if night >= 3 and board != 3 else "1.4.2"
                mean = 4.0 + 0.5 * board + (0.15 * night if board == 1 else 0) + (0.8 if firmware == "1.5.0" else 0)
                hangs = (17,) if firmware == "1.5.0" and (night + board) % 2 else ()
                folder = os.path.join(lib, "board%02d" % board, "%08x" % (night * 7919 + board * 104729))
                os.makedirs(folder)
                path = os.path.join(folder, "board%02d.json" % board)
                json_report(path, boot_run(60, seed=500 + 10 * night + board, mean=mean, hangs=hangs),
                            passed=not hangs, cycles_wanted=59, name="board%02d" % board, meta={"firmware": firmware})
                with open(path) as f:
                    report = json.load(f)
                report["started_at"] = "2026-12-%02dT%02d:00:00Z" % (10 + night, 1 + board)
                with open(path, "w") as f:
                    json.dump(report, f)
        result = run(["report", "week/var/lib/reboot-stress", "--html", "week/index.html", "--pages", "week/runs",
                      "--group-by", "firmware", "--trends", "week/trends.html"], 0)
        self.assertIn("wrote week/index.html: 21 runs, ", result.stdout)

        page.BROWSER.open(os.path.join(page.WORK, "week/index.html"), timeout=60)
        groups = page.BROWSER.eval("[...document.querySelectorAll('#run-table tr.group-head .group-name')]"
                                   ".map(e => e.textContent)")
        self.assertEqual(groups, ["firmware 1.4.2", "firmware 1.5.0"])
        # Sorting by boot median keeps each run in its group.
        page.BROWSER.eval("[...document.querySelectorAll('#run-table thead th')].find(th => th.textContent === "
                          "'boot median').click()")
        in_groups = page.BROWSER.eval("[...document.querySelectorAll('#run-table tbody')].map(b => [...b.rows]"
                                      ".filter(r => !r.classList.contains('group-head'))"
                                      ".map(r => r.querySelector('.firmware').textContent))")
        self.assertEqual([set(group) for group in in_groups], [{"firmware 1.4.2"}, {"firmware 1.5.0"}])
        self.assertEqual([len(group) for group in in_groups], [13, 8])
        medians = page.BROWSER.eval("(() => { const i = [...document.querySelectorAll('#run-table thead th')]"
                                    ".findIndex(th => th.textContent === 'boot median');"
                                    " return [...document.querySelectorAll('#run-table tbody')].map(b => [...b.rows]"
                                    ".filter(r => !r.classList.contains('group-head')).map(r => Number(r.cells[i]"
                                    ".dataset.key))); })()")
        for group in medians:
            self.assertEqual(group, sorted(group))
        self.check_screenshot("week-index-by-firmware", ["fleet-plot"])

        page.BROWSER.open(os.path.join(page.WORK, "week/trends.html"), timeout=60)
        chart = "Chart.getChart(document.getElementById('%s'))"
        lines = page.BROWSER.eval((chart % "boards-boot") + ".data.datasets.filter(d => d.role === 'median')"
                                  ".map(d => [d.label, d.data.map(p => p.y)])")
        self.assertEqual([label for label, _ in lines], ["board01 median", "board02 median", "board03 median"])
        board01 = lines[0][1]
        self.assertEqual(len(board01), 7)
        # board01's nightly medians climb: each night 0.15 s, the firmware step 0.8 s on the fourth.
        steps = [later - earlier for earlier, later in zip(board01, board01[1:])]
        self.assertTrue(all(0.05 < step < 0.25 for i, step in enumerate(steps) if i != 2), steps)
        self.assertTrue(0.8 < steps[2] < 1.1, steps)
        firmware = page.BROWSER.eval((chart % "firmwares-failures") + ".data.datasets.map(d => [d.label, "
                                     "d.data.reduce((sum, p) => sum + p.y, 0)])")
        self.assertEqual(firmware[0], ["1.4.2", 0])
        self.assertEqual(firmware[1][0], "1.5.0")
        self.assertGreater(firmware[1][1], 0)
        # The time axis reads as dates, and a point opens its run's page.
        ticks = page.BROWSER.eval((chart % "boards-boot") + ".scales.x.ticks.map(t => t.label)")
        self.assertTrue(any(t.startswith("2026-12-1") for t in ticks), ticks)
        href = page.BROWSER.eval((chart % "boards-boot") + ".data.datasets[0].data[0].p.href")
        self.assertTrue(os.path.exists(os.path.join(page.WORK, "week", href)), href)
        self.check_screenshot("week-trends", ["boards-boot", "boards-failures", "firmwares-boot",
                                              "firmwares-failures"])

    def check_screenshot(self, name, canvases):
        page.check_screenshot(self, name, canvases)


if __name__ == "__main__":
    page.main()
