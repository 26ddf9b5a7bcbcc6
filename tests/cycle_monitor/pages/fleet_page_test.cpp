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

// Grouped by a --meta key or by board: the groups by name, runs that do not
// say last, a heading a group that sums it up, and the rows numbered in the
// order they are shown (the chart above goes by the same numbers).
TEST(FleetPageTest, RowsGroupedUnderAHeadingThatSumsEachGroupUp) {
  const struct {
    const char* name;
    const char* firmware;  // nullptr: none given
    double boot;
    std::vector<std::uint64_t> hangs;
  } runs[] = {
      {"board01", "1.5.0", 4.0, {}},  {"board02", nullptr, 6.0, {}}, {"board03", "1.4.2", 4.5, {}},
      {"board04", "1.5.0", 5.0, {3}}, {"board05", "1.4.2", 4.5, {}},
  };
  std::vector<FleetRow> rows;
  for (const auto& r : runs) {
    RunRecord run;
    run.context.source = "serial";
    run.context.name = r.name;
    run.passed = true;  // as its report says: the hang alone fails board04
    if (r.firmware) run.context.meta["firmware"] = r.firmware;
    RunCycles data;
    for (std::uint64_t n = 1; n <= 10; ++n) {
      const bool hang = std::find(r.hangs.begin(), r.hangs.end(), n) != r.hangs.end();
      const CycleRecord record =
          hang ? MakeCycle(n, Outcome::kHang, std::nullopt, "no prompt") : MakeCycle(n, Outcome::kReset, r.boot);
      run.summary.Add(record);
      data.Add(record);
    }
    rows.push_back(SumUpRun(run, data, std::string(r.name) + ".json", ""));
  }
  test_support::TempDir dir;
  std::string error;
  ASSERT_TRUE(WriteFleetPage(dir.path() + "/index.html", rows, error, {.group_by = "firmware"})) << error;
  const std::string page = test_support::ReadFile(dir.path() + "/index.html");
  std::vector<std::string> heads;
  for (std::size_t at = page.find("<tr class=\"group-head\">"); at != std::string::npos;
       at = page.find("<tr class=\"group-head\">", at + 1)) {
    const std::size_t from = page.find("<span class=\"group-name\">", at);
    heads.push_back(page.substr(from, page.find("</th>", from) - from));
  }
  EXPECT_EQ(heads, (std::vector<std::string>{
                       "<span class=\"group-name\">firmware 1.4.2</span><span class=\"group-summary\">2 runs: none "
                       "failed; 20 cycles, 0 failed; boot medians 4.500 s</span>",
                       "<span class=\"group-name\">firmware 1.5.0</span><span class=\"group-summary\">2 runs: <span "
                       "class=\"group-failed\">1 failed</span>; 20 cycles, 1 failed; boot medians 4.000 s to 5.000 s"
                       "</span>",
                       "<span class=\"group-name\">no firmware given</span><span class=\"group-summary\">1 run: none "
                       "failed; 10 cycles, 0 failed; boot median 6.000 s</span>",
                   }));
  // Shown as 1.4.2 (board03, board05), 1.5.0 (board01, board04), none (board02), numbered so.
  std::vector<std::string> order;
  for (std::size_t at = page.find("<td class=\"run\""); at != std::string::npos;
       at = page.find("<td class=\"run\"", at + 1)) {
    order.push_back(page.substr(page.find("board", at), 7));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"board03", "board05", "board01", "board04", "board02"}));
  EXPECT_NE(page.find("<canvas width=\"180\" height=\"36\" data-run=\"4\">"), std::string::npos);
  EXPECT_LT(page.find("{\"title\":\"board03\""), page.find("{\"title\":\"board02\""));

  // By board: the name is the group, every run says it.
  ASSERT_TRUE(WriteFleetPage(dir.path() + "/by-board.html", rows, error, {.group_by = "name"})) << error;
  const std::string by_board = test_support::ReadFile(dir.path() + "/by-board.html");
  EXPECT_NE(by_board.find("<span class=\"group-name\">name board04</span>"), std::string::npos);
  EXPECT_EQ(by_board.find("no name given"), std::string::npos);
  // Ungrouped: no heading at all.
  ASSERT_TRUE(WriteFleetPage(dir.path() + "/plain.html", rows, error)) << error;
  EXPECT_EQ(test_support::ReadFile(dir.path() + "/plain.html").find("<tr class=\"group-head\">"), std::string::npos);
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

// A run the operator stopped at 7 of 1000 cycles passed on what it saw: its
// row says it was stopped, and that its console went away, where a run that
// did all it was asked says neither.
TEST(FleetPageTest, ARowSaysTheOperatorStoppedItsRunAndTheConsoleWentAway) {
  test_support::TempDir dir;
  std::vector<FleetRow> rows;
  for (const bool stopped : {true, false}) {
    RunRecord run;
    run.context.source = "tcp 127.0.0.1:7001";
    run.context.name = stopped ? "stopped-board" : "whole-board";
    run.context.cycles_wanted = stopped ? 1000 : 7;
    run.passed = true;
    RunCycles data;
    AddCycles(run, data, 7, 100, {});
    const CycleRecord last = MakeCycle(8, Outcome::kStopped, 4.0);
    run.summary.Add(last);
    data.Add(last);
    run.summary.stop_requested = run.summary.stop_attempted = run.summary.stop_confirmed = true;
    run.summary.end = stopped ? "stopped by the operator: stop confirmed" : "stop confirmed";
    if (stopped) run.summary.AddOutage({34.114, 7.8, true});
    rows.push_back(SumUpRun(run, data, run.context.name.value() + ".json", ""));
  }
  std::string error;
  ASSERT_TRUE(WriteFleetPage(dir.path() + "/index.html", rows, error)) << error;
  const std::string page = test_support::ReadFile(dir.path() + "/index.html");
  EXPECT_NE(page.find("PASSED<div class=\"why\">stopped by the operator: stop confirmed</div>"
                      "<div class=\"why\">console away 1 time, 7.800 s</div>"),
            std::string::npos)
      << page;
  const std::size_t whole = page.find("whole-board");
  ASSERT_NE(whole, std::string::npos);
  EXPECT_EQ(page.find("stopped by the operator", whole), std::string::npos);
  EXPECT_EQ(page.find("console away", whole), std::string::npos);
}

}  // namespace
}  // namespace cycle_monitor
