// The HTML report's writer: console text and reasons can never become markup
// or script, the page carries every cycle and failure, and what it says of
// the run reads right. What a browser shows is checked in
// html_report_browser_test.py.
#include "tools/cycle-monitor/pages/html_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/cycle_monitor/test_support.h"
#include "tools/cycle-monitor/evidence/report.h"

namespace cycle_monitor {
namespace {

namespace fs = std::filesystem;
using test_support::MakeCycle;
using test_support::ReadFile;

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class HtmlPageTest : public ::testing::Test {
 protected:
  test_support::TempDir dir;
  const std::string& dir_ = dir.path();
};

TEST_F(HtmlPageTest, HostileReasonAndLogStayText) {
  const std::string hostile = "</script><script>document.title='owned'</script></table>\"'";
  fs::create_directories(dir_ + "/logs");
  std::ofstream(dir_ + "/logs/cycle-000002-anomaly.log", std::ios::binary)
      << "[     0.500] \x1b[2J\x1b[01;01HBdsDxe: starting Boot0001\x1b[0m \x1b[31\r\n"
      << "[     1.000] " << hostile << "\xFF\xFE invalid\r\n";
  RunRecord run{{"qemu <disk>.img", "2026-01-02T03:04:05Z", 3, dir_ + "/logs"}, Summary{}, false};
  RunCycles data;
  for (const CycleRecord& record : {MakeCycle(1, Outcome::kReset, 4.2), MakeCycle(2, Outcome::kAnomaly, 4.4, hostile),
                                    MakeCycle(3, Outcome::kReset, 4.1)}) {
    run.summary.Add(record);
    data.Add(record);
  }
  std::string error;
  ASSERT_TRUE(WriteHtmlReport(dir_ + "/r.html", run, data, error)) << error;
  const std::string page = ReadFile(dir_ + "/r.html");
  // Only the page's own three script elements end: page data, Chart.js, the page's scripts.
  EXPECT_EQ(Occurrences(page, "</script>"), 3u);
  EXPECT_EQ(Occurrences(page, "</table>"), 4u);  // the summary's, the boot times', the failures', the cycles'
  EXPECT_EQ(page.find("<script>document"), std::string::npos);
  EXPECT_NE(page.find("&lt;/script&gt;&lt;script&gt;document.title=&#39;owned&#39;"), std::string::npos);
  EXPECT_NE(page.find("\xEF\xBF\xBD\xEF\xBF\xBD invalid\n</pre>"), std::string::npos);  // the log, as text
  EXPECT_NE(page.find("qemu &lt;disk&gt;.img"), std::string::npos);
  EXPECT_NE(page.find("\\u003c/script\\u003e"), std::string::npos);  // the reason in the run data
  // The firmware's terminal commands are gone from the excerpt; an ESC that begins none is shown, not sent.
  EXPECT_NE(page.find("[     0.500] BdsDxe: starting Boot0001 \u241b[31\n"), std::string::npos);
}

TEST_F(HtmlPageTest, SummaryCountsEveryOutcomeAndTheTableSaysWhenNothingFailed) {
  RunRecord run{{"serial /dev/ttyUSB0", "2026-01-02T03:04:05Z", std::nullopt, ""}, Summary{}, true};
  RunCycles data;
  for (std::uint64_t n = 1; n <= 3; ++n) {
    const CycleRecord record = MakeCycle(n, n == 3 ? Outcome::kStopped : Outcome::kReset, 4.0 + n / 10.0);
    run.summary.Add(record);
    data.Add(record);
  }
  std::string error;
  ASSERT_TRUE(WriteHtmlReport(dir_ + "/r.html", run, data, error)) << error;
  const std::string page = ReadFile(dir_ + "/r.html");
  for (const OutcomeCount& row : kOutcomeCounts) {
    const std::string expected = std::string("<tr><th>") + std::string(row.label) + "</th><td>" +
                                 std::to_string(run.summary.*row.count) + "</td></tr>";
    EXPECT_NE(page.find(expected), std::string::npos) << expected;
  }
  // The spread of the boots, each figure on a row of its own.
  for (const char* row :
       {"<tr><th>boots timed</th><td>3</td></tr>", "<tr><th>median</th><td>4.200 s</td></tr>",
        "<tr><th>95th percentile</th><td>4.290 s</td></tr>", "<tr><th>99th percentile</th><td>4.298 s</td></tr>",
        "<tr><th>standard deviation</th><td>0.100 s</td></tr>", "<tr><th>fastest</th><td>4.100 s</td></tr>",
        "<tr><th>slowest</th><td>4.300 s</td></tr>"}) {
    EXPECT_NE(page.find(row), std::string::npos) << row;
  }
  EXPECT_NE(page.find("<h1 id=\"verdict\">PASSED</h1>"), std::string::npos);
  EXPECT_NE(page.find("id=\"no-failures\""), std::string::npos);
  EXPECT_EQ(page.find("id=\"failure-table\""), std::string::npos);
  EXPECT_NE(page.find("\"cycle\":[1,2,3]"), std::string::npos);
  EXPECT_NE(page.find("\"boot_ms\":[4100,4200,4300]"), std::string::npos);
}

// An outage two cycles fell in, both passed: the summary names them beside
// the outage, and their rows in the table say why they have no boot time.
TEST_F(HtmlPageTest, AConsoleOutageNamesTheCyclesItFellIn) {
  RunRecord run{{"tcp 127.0.0.1:7001", "2026-01-02T03:04:05Z", std::nullopt, ""}, Summary{}, true};
  RunCycles data;
  const std::string away = "the console was away 7.8 s in this cycle: what it showed meanwhile is lost";
  for (std::uint64_t n = 1; n <= 6; ++n) {
    const bool touched = n == 4 || n == 5;
    CycleRecord record = MakeCycle(n, n == 6 ? Outcome::kStopped : Outcome::kReset,
                                   touched ? std::nullopt : std::optional<double>(4.0), touched ? away : "");
    record.began_at = (n - 1) * 10.0;
    record.ended_at = n * 10.0;
    if (touched) record.console_away = 7.8;
    run.summary.Add(record);
    data.Add(record);
  }
  run.summary.AddOutage({34.114, 7.8, true});
  std::string error;
  ASSERT_TRUE(WriteHtmlReport(dir_ + "/r.html", run, data, error)) << error;
  const std::string page = ReadFile(dir_ + "/r.html");
  EXPECT_NE(page.find("1 time, 7.800 s in all: at 34.114 s for 7.800 s, in cycles 4 and 5. "), std::string::npos)
      << page.substr(page.find("console away"), 300);
  EXPECT_NE(page.find("\"4\":\"" + away + "\""), std::string::npos);
  EXPECT_NE(page.find("\"5\":\"" + away + "\""), std::string::npos);
  EXPECT_NE(page.find("<h1 id=\"verdict\">PASSED</h1>"), std::string::npos);
}

// What reads as a fault where there is none: a cycle more than asked for,
// the stop said twice, a histogram of four boots.
TEST_F(HtmlPageTest, SaysWhichCycleIsTheStoppedOneTheEndOnceAndWhyThereIsNoHistogram) {
  RunRecord run{{"qemu disk.img", "2026-01-02T03:04:05Z", 3, ""}, Summary{}, true};
  RunCycles data;
  for (std::uint64_t n = 1; n <= 4; ++n) {
    const CycleRecord record = MakeCycle(n, n == 4 ? Outcome::kStopped : Outcome::kReset, 5.0 + n / 10.0);
    run.summary.Add(record);
    data.Add(record);
  }
  run.summary.stop_requested = run.summary.stop_confirmed = true;
  run.summary.end = "stop confirmed";
  std::string error;
  ASSERT_TRUE(WriteHtmlReport(dir_ + "/r.html", run, data, error)) << error;
  const std::string page = ReadFile(dir_ + "/r.html");
  EXPECT_NE(page.find("<tr><th>cycles asked</th><td>3</td></tr>"), std::string::npos);
  EXPECT_NE(page.find("<tr><th>cycles done</th><td>4: the 3 asked for, then cycle 4, the one ESC stopped</td></tr>"),
            std::string::npos);
  EXPECT_EQ(Occurrences(page, "stop confirmed"), 1u);
  EXPECT_NE(page.find("<tr><th>end</th><td>stop confirmed</td></tr>"), std::string::npos);
  EXPECT_NE(page.find("4 boots were timed: too few for a histogram, which takes 8"), std::string::npos);
  EXPECT_EQ(page.find("id=\"boot-histogram\""), std::string::npos);
  EXPECT_NE(page.find("\"histogram_bins\":null"), std::string::npos);
  EXPECT_NE(page.find("<tr><th>failed cycles</th><td>0 of 4 cycles, at most 52.72 % (95 % confidence)"),
            std::string::npos);
}

// The top of the page a lead attaches to a bug: what ran, where, with what,
// held to which limits; and a link to every cycle in the CSV.
TEST_F(HtmlPageTest, NamesTheRunItsFirmwareToolAndLimitsAndLinksTheCsv) {
  RunRecord run{{"qemu disk.img", "2026-01-02T03:04:05Z", 20, ""}, Summary{}, false};
  run.context.name = "board07";
  run.context.meta = {{"firmware", "2.14.1-rc3"}, {"ticket", "FW-1234"}};
  run.context.tool_version = "1.0.0";
  run.context.host = "lab7";
  run.context.limits.max_boot_time = 30;
  run.context.qemu = QemuBoot{"disk.img", "ab12cd", "/usr/share/OVMF/OVMF_CODE_4M.fd", "vars.fd", false};
  run.context.csv_path = dir_ + "/reports/run 1.csv";
  RunCycles data;
  for (std::uint64_t n = 1; n <= 20; ++n) {
    const CycleRecord record = n == 9 ? MakeCycle(n, Outcome::kSlowBoot, 31.5, "boot took 31.500 s, over 30 s")
                                      : MakeCycle(n, Outcome::kReset, 20.0 + n / 10.0);
    run.summary.Add(record);
    data.Add(record);
  }
  std::string error;
  ASSERT_TRUE(WriteHtmlReport(dir_ + "/r.html", run, data, error)) << error;
  const std::string page = ReadFile(dir_ + "/r.html");
  EXPECT_NE(page.find("<b id=\"run-name\">board07</b>: 20 cycles on qemu disk.img"), std::string::npos);
  EXPECT_NE(page.find("<p id=\"provenance\" class=\"provenance\">firmware 2.14.1-rc3 \u00b7 cycle-monitor 1.0.0 on "
                      "lab7</p>"),
            std::string::npos);
  for (const char* row :
       {"<tr><th>ticket</th><td>FW-1234</td></tr>", "<tr><th>image SHA-256</th><td>ab12cd</td></tr>",
        "<tr><th>slow boots</th><td>1</td></tr>", "<tr><th>failed because</th><td>1 slow boot</td></tr>"}) {
    EXPECT_NE(page.find(row), std::string::npos) << row;
  }
  EXPECT_NE(page.find("a boot over 30 s fails its cycle (slow boot)"), std::string::npos);
  EXPECT_NE(page.find("<a id=\"csv-link\" href=\"reports/run%201.csv\">"), std::string::npos);
  EXPECT_NE(page.find("id=\"boot-histogram\""), std::string::npos);
}

TEST_F(HtmlPageTest, UnwritablePathIsRefusedAtOnce) {
  std::string error;
  EXPECT_FALSE(OpenHtmlReport("/dev/full", ReportContext{}, error));
  EXPECT_EQ(error, "cannot write /dev/full: No space left on device");
  EXPECT_FALSE(OpenHtmlReport(dir_ + "/no/such/dir/r.html", ReportContext{}, error));
}

// Each failed cycle says when it began, into the run and by the wall clock
// (the run's start and those seconds), and links its outcome to the notes
// of that outcome, which the page holds for the outcomes it shows only.
TEST_F(HtmlPageTest, AFailedCycleSaysWhenItBeganAndLinksWhatItsOutcomeMeans) {
  const struct {
    const char* started_at;
    const char* hang_began;  // cycle 2, 3725.5 s into the run
  } starts[] = {
      {"2026-12-15T23:30:00Z", "1 h 02 min 05 s into the run<div class=\"wall-clock\">2026-12-16 00:32:05 UTC</div>"},
      {"2026-12-15T23:30:00.750Z",
       "1 h 02 min 05 s into the run<div class=\"wall-clock\">2026-12-16 00:32:06 UTC</div>"},
      {"", "1 h 02 min 05 s into the run</td>"},  // no start known: no wall clock
  };
  for (const auto& start : starts) {
    RunRecord run{{"serial /dev/ttyUSB0", start.started_at, std::nullopt, ""}, Summary{}, false};
    RunCycles data;
    std::vector<CycleRecord> records = {MakeCycle(1, Outcome::kReset, 4.1),
                                        MakeCycle(2, Outcome::kHang, std::nullopt, "no prompt"),
                                        MakeCycle(3, Outcome::kSlowBoot, 9.0, "boot took 9 s")};
    records[1].began_at = 3725.5;
    records[2].began_at = 4000;
    for (const CycleRecord& record : records) {
      run.summary.Add(record);
      data.Add(record);
    }
    std::string error;
    ASSERT_TRUE(WriteHtmlReport(dir_ + "/r.html", run, data, error)) << error;
    const std::string page = ReadFile(dir_ + "/r.html");
    EXPECT_NE(page.find("<td>2</td><td class=\"began\">" + std::string(start.hang_began)), std::string::npos)
        << start.started_at;
    EXPECT_NE(page.find("<a class=\"triage-link\" href=\"#triage-hang\""), std::string::npos);
    EXPECT_NE(page.find("<a class=\"triage-link\" href=\"#triage-slow-boot\""), std::string::npos);
    EXPECT_EQ(Occurrences(page, "<div class=\"triage-note\""), 2u);
    EXPECT_NE(page.find("<div class=\"triage-note\" id=\"triage-hang\"><h3>hang</h3><p><b>What it means.</b>"),
              std::string::npos);
    EXPECT_NE(page.find("id=\"triage-slow-boot\""), std::string::npos);
    EXPECT_EQ(page.find("id=\"triage-anomaly\""), std::string::npos);
  }
}

TEST(RunCyclesTest, KeepsEveryPointButBoundsTheFailureDetails) {
  RunCycles data;
  const std::size_t failures = RunCycles::kMaxFailureDetails + 10;
  for (std::uint64_t n = 1; n <= failures; ++n) {
    CycleRecord record;
    record.number = n;
    record.outcome = Outcome::kAnomaly;
    record.reason = "missing prompt 3";
    data.Add(record);
  }
  EXPECT_EQ(data.points().size(), failures);
  EXPECT_EQ(data.failure_count(), failures);
  EXPECT_EQ(data.failures().size(), RunCycles::kMaxFailureDetails);
  EXPECT_EQ(data.points().back().boot_ms, -1);
}

}  // namespace
}  // namespace cycle_monitor
