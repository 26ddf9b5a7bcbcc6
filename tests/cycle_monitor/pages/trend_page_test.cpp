// Runs over days: the index's rows become a line a board and a line a
// firmware version, each in the order the runs started (not the order they
// were given), and the page draws those lines and says which runs it left out.
#include "tools/cycle-monitor/pages/trend_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cycle_monitor/test_support.h"

namespace cycle_monitor {
namespace {

using test_support::MakeCycle;

// A run of `board` with firmware `firmware` ("" for none), started at
// `started`, its 20 boots at `boot` s and `hangs` hung cycles after them.
FleetRow TrendRun(const std::string& board, const std::string& firmware, const std::string& started, double boot,
                  int hangs = 0) {
  RunRecord run;
  run.context.source = "serial /dev/ttyUSB0";
  run.context.name = board;
  run.context.started_at = started;
  if (!firmware.empty()) run.context.meta["firmware"] = firmware;
  RunCycles data;
  for (int n = 1; n <= 20 + hangs; ++n) {
    const CycleRecord record =
        n <= 20 ? MakeCycle(n, Outcome::kReset, boot) : MakeCycle(n, Outcome::kHang, std::nullopt, "no prompt");
    run.summary.Add(record);
    data.Add(record);
  }
  return SumUpRun(run, data, board + ".json", board + ".html");
}

std::vector<double> Medians(const TrendSeries& series) {
  std::vector<double> medians;
  for (const TrendPoint& point : series.points) medians.push_back(point.median.value_or(-1));
  return medians;
}

TEST(BuildTrendsTest, ABoardDegradingAndAFirmwareShiftingShowAsLinesInTimeOrder) {
  // Given newest first, as a folder listing may: board01 slows by 0.2 s a
  // day; board02 moved from firmware 1.4 to 1.5, which boots 1 s slower and hangs.
  const std::vector<FleetRow> rows = {
      TrendRun("board01", "1.4", "2026-12-17T02:00:00Z", 4.4),
      TrendRun("board02", "1.5", "2026-12-17T03:00:00Z", 6.0, 2),
      TrendRun("board01", "1.4", "2026-12-16T02:00:00Z", 4.2),
      TrendRun("board02", "1.4", "2026-12-16T03:00:00Z", 5.0),
      TrendRun("board01", "1.4", "2026-12-15T02:00:00Z", 4.0),
      TrendRun("board02", "1.4", "2026-12-15T03:00:00Z", 5.0),
      TrendRun("board03", "", "2026-12-15T04:00:00.250Z", 7.0),
      TrendRun("board04", "1.5", "2026-12-15 04:00", 9.0),
  };
  const Trends trends = BuildTrends(rows);
  EXPECT_EQ(trends.runs, 7u);
  EXPECT_EQ(trends.undated, 1u);  // board04: no start the page can place
  EXPECT_EQ(trends.without_firmware, 1u);
  ASSERT_EQ(trends.boards.size(), 3u);
  EXPECT_EQ(trends.boards[0].name, "board01");
  EXPECT_EQ(Medians(trends.boards[0]), (std::vector<double>{4.0, 4.2, 4.4}));
  EXPECT_NEAR(*trends.boards[0].LastMedian() - *trends.boards[0].FirstMedian(), 0.4, 1e-9);
  EXPECT_EQ(trends.boards[0].points[0].started, 1797300000);  // 2026-12-15T02:00:00Z
  EXPECT_EQ(trends.boards[1].Failures(), 2u);
  EXPECT_EQ(trends.boards[2].points[0].started, 1797307200.25);
  ASSERT_EQ(trends.firmwares.size(), 2u);
  EXPECT_EQ(trends.firmwares[0].name, "1.4");
  EXPECT_EQ(Medians(trends.firmwares[0]), (std::vector<double>{4.0, 5.0, 4.2, 5.0, 4.4}));
  EXPECT_EQ(trends.firmwares[1].name, "1.5");
  EXPECT_EQ(Medians(trends.firmwares[1]), (std::vector<double>{6.0}));
  EXPECT_EQ(trends.firmwares[1].points[0].failures, 2u);
  EXPECT_EQ(trends.firmwares[1].points[0].href, "board02.html");
}

TEST(TrendPageTest, ThePageSumsEachLineUpAndSaysWhatItLeftOut) {
  test_support::TempDir dir;
  const Trends trends = BuildTrends({TrendRun("board<1>", "", "2026-12-15T02:00:00Z", 4.0),
                                     TrendRun("board<1>", "", "2026-12-16T02:00:00Z", 5.0, 1),
                                     TrendRun("board2", "", "not a time", 4.0)});
  std::string error;
  ASSERT_TRUE(WriteTrendPage(dir.path() + "/trends.html", trends, "index.html", error)) << error;
  const std::string page = test_support::ReadFile(dir.path() + "/trends.html");
  for (const char* part : {
           "<p id=\"headline\">2 runs of 1 board and 0 firmware versions, 2026-12-15 to 2026-12-16</p>",
           "<a id=\"index-link\" href=\"index.html\">",
           "<span id=\"undated\">1 run is left out: no start time in UTC</span>",
           "<span id=\"without-firmware\">2 runs give no firmware",
           "<tr><td>board&lt;1&gt;</td><td>2</td><td>2026-12-15 02:00</td><td>2026-12-16 02:00</td><td>4.000 s</td>"
           "<td>5.000 s</td><td>+1.000 s (+25.0 %)</td><td>1</td><td class=\"failing\">1</td></tr>",
           "<canvas id=\"boards-boot\">",
           "<section id=\"firmwares\"><h2>By firmware</h2>\n<p class=\"none\">No run to draw.</p>",
       }) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(page.find("<1>"), std::string::npos);
}

}  // namespace
}  // namespace cycle_monitor
