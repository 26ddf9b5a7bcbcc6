// The index of many runs: each row sums its run up (verdict from the
// evidence, its boots in stretches, failures where they happened), and the
// page holds a row a run with text kept as text.
#include "tools/cycle-monitor/pages/fleet_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cycle_monitor/test_support.h"

namespace cycle_monitor {
namespace {

using test_support::MakeCycle;

// `cycles` resets booting 4 s, 5 s from cycle `slow_from` on, hangs at `hangs`.
void AddCycles(RunRecord& run, RunCycles& data, std::uint64_t cycles, std::uint64_t slow_from,
               const std::vector<std::uint64_t>& hangs) {
  for (std::uint64_t n = 1; n <= cycles; ++n) {
    const bool hang = std::find(hangs.begin(), hangs.end(), n) != hangs.end();
    const CycleRecord record = hang ? MakeCycle(n, Outcome::kHang, std::nullopt, "no prompt")
                                    : MakeCycle(n, Outcome::kReset, n >= slow_from ? 5.0 : 4.0);
    run.summary.Add(record);
    data.Add(record);
  }
}

TEST(SumUpRunTest, TheSketchKeepsWhereBootsSlowedAndWhereCyclesFailed) {
  RunRecord run;
  run.context.source = "serial /dev/ttyUSB3";
  run.context.name = "board07";
  run.passed = true;  // as a report may claim
  RunCycles data;
  AddCycles(run, data, 10000, 5001, {150, 9999});
  const FleetRow row = SumUpRun(run, data, "runs/board07.json", "pages/board07.html");
  EXPECT_EQ(row.title, "board07");
  EXPECT_FALSE(row.findings.passed);
  EXPECT_TRUE(row.findings.claim_contradicted);
  ASSERT_EQ(row.sketch.size(), FleetRow::kBuckets);
  // A hundred cycles a stretch: the slow half begins at stretch 50.
  EXPECT_EQ(row.sketch[49].median_ms, 4000);
  EXPECT_EQ(row.sketch[50].median_ms, 5000);
  EXPECT_EQ(row.sketch[50].fastest_ms, 5000);
  std::vector<std::size_t> failed;
  for (std::size_t b = 0; b < row.sketch.size(); ++b) {
    if (row.sketch[b].failed) failed.push_back(b);
  }
  EXPECT_EQ(failed, (std::vector<std::size_t>{1, 99}));
  EXPECT_TRUE(row.run.summary.boot_times.empty());  // not kept for every row
}

TEST(SumUpRunTest, AShortRunHasAStretchACycleAndAnUntimedOneHasNoBoots) {
  RunRecord run;
  RunCycles data;
  AddCycles(run, data, 3, 100, {2});
  const FleetRow row = SumUpRun(run, data, "r.json", "");
  ASSERT_EQ(row.sketch.size(), 3u);
  EXPECT_EQ(row.sketch[1].median_ms, -1);
  EXPECT_EQ(row.sketch[1].failed, 1u);
  EXPECT_EQ(row.sketch[2].slowest_ms, 4000);
}

TEST(FleetPageTest, ARowARunWithItsVerdictLinkAndTextKeptAsText) {
  test_support::TempDir dir;
  std::vector<FleetRow> rows;
  for (int i = 0; i < 3; ++i) {
    RunRecord run;
    run.context.source = "qemu <img" + std::to_string(i) + ">";
    if (i == 1) run.context.meta["firmware"] = "2.1 <rc>";
    run.passed = true;
    RunCycles data;
    AddCycles(run, data, 20, 100, i == 2 ? std::vector<std::uint64_t>{7} : std::vector<std::uint64_t>{});
    rows.push_back(SumUpRun(run, data, "run" + std::to_string(i) + ".json", i == 0 ? "pages/run%200.html" : ""));
  }
  std::string error;
  ASSERT_TRUE(WriteFleetPage(dir.path() + "/index.html", rows, error)) << error;
  const std::string page = test_support::ReadFile(dir.path() + "/index.html");
  EXPECT_NE(page.find("<h1 id=\"verdict\">FAILED</h1><p id=\"headline\">1 of 3 runs failed; 60 cycles in all, "
                      "1 of them failed"),
            std::string::npos);
  EXPECT_NE(page.find("<a href=\"pages/run%200.html\">qemu &lt;img0&gt;</a>"), std::string::npos);
  EXPECT_NE(page.find("firmware 2.1 &lt;rc&gt;"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_NE(page.find("1 report says its run passed where its own cycles and summary say it failed"),
            std::string::npos);
  std::size_t canvases = 0;
  for (std::size_t at = page.find("<canvas width"); at != std::string::npos; at = page.find("<canvas width", at + 1)) {
    ++canvases;
  }
  EXPECT_EQ(canvases, 3u);
}

// A run whose devices changed fails on the index like any other failure: its
// verdict says why, and the failures' columns count it under its own head.
TEST(FleetPageTest, ADeviceChangeFailsItsRowInItsOwnColumn) {
  test_support::TempDir dir;
  RunRecord run;
  run.context.source = "journal j.jnl";
  run.passed = true;
  RunCycles data;
  AddCycles(run, data, 2, 100, {});
  const CycleRecord changed = MakeCycle(3, Outcome::kDeviceChange, 4.0, "devices differ from the baseline (cycle 1)");
  run.summary.Add(changed);
  data.Add(changed);
  std::string error;
  ASSERT_TRUE(WriteFleetPage(dir.path() + "/index.html", {SumUpRun(run, data, "run.json", "")}, error)) << error;
  const std::string page = test_support::ReadFile(dir.path() + "/index.html");
  EXPECT_NE(page.find("<th data-sort=\"number\">device changes</th>"), std::string::npos);
  EXPECT_NE(page.find("FAILED<div class=\"why\">1 device change"), std::string::npos);
  // The columns in the header's order: the last failure column holds its count.
  const std::size_t failure_columns =
      page.find("<td class=\"figure\" data-key=\"1\"><b>1</b></td><td class=\"figure\"");
  EXPECT_NE(failure_columns, std::string::npos);
}

}  // namespace
}  // namespace cycle_monitor
