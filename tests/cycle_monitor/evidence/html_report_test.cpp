// The HTML report's writer: console text and reasons can never become markup
// or script, and the page carries every cycle and failure. What a browser
// shows is checked in html_report_browser_test.py.
#include "tools/cycle-monitor/evidence/html_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/cycle_monitor/test_support.h"
#include "tools/cycle-monitor/evidence/report.h"

namespace cycle_monitor {
namespace {

namespace fs = std::filesystem;
using test_support::MakeCycle;
using test_support::ReadFile;

// Writes reports from made-up cycles and searches the finished page for text that must or must not
// be in it. A test adds each record twice, to the run's Summary for the counts and to HtmlRunData
// for the points and failure details, and WriteHtmlReport needs both to describe the same cycles.
// ScriptJson and HtmlRunData are also tested alone, without a page.
std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(ScriptJsonTest, NothingInAStringCanEndTheScript) {
  const std::string rows[] = {
      "</script><script>alert(1)</script>",
      "<!-- x --> & <b>",
      "line\xE2\x80\xA8separator\xE2\x80\xA9paragraph",
  };
  for (const std::string& text : rows) {
    SCOPED_TRACE(text);
    const std::string json = ScriptJson(text);
    // A browser ends a script element at the first closing tag, even inside a quoted string, so
    // these characters must not appear raw in the JSON.
    EXPECT_EQ(json.find_first_of("<>&"), std::string::npos) << json;
    // U+2028, which older JavaScript treats as a line end inside a string literal.
    EXPECT_EQ(json.find("\xE2\x80\xA8"), std::string::npos) << json;
    EXPECT_EQ(nlohmann::json::parse(json).get<std::string>(), text);  // the same text to the script
  }
  // Invalid UTF-8 is replaced, never thrown.
  EXPECT_EQ(nlohmann::json::parse(ScriptJson("bad \xFF byte")).get<std::string>(), "bad \xEF\xBF\xBD byte");
}

class HtmlPageTest : public ::testing::Test {
 protected:
  test_support::TempDir dir;
  const std::string& dir_ = dir.path;
};

TEST_F(HtmlPageTest, HostileReasonAndLogStayText) {
  const std::string hostile = "</script><script>document.title='owned'</script></table>\"'";
  fs::create_directories(dir_ + "/logs");
  // The name carries the cycle's number, padded to six digits, and its outcome; it belongs to
  // cycle 2 below, the one anomaly. The log holds the hostile text too, and two bytes that are not
  // UTF-8.
  std::ofstream(dir_ + "/logs/cycle-000002-anomaly.log", std::ios::binary)
      << "[     1.000] " << hostile << "\xFF\xFE invalid\r\n";
  HtmlRun run{{"qemu <disk>.img", "2026-01-02T03:04:05Z", 3, dir_ + "/logs"}, Summary{}, false};
  HtmlRunData data;
  for (const CycleRecord& record : {MakeCycle(1, Outcome::kReset, 4.2), MakeCycle(2, Outcome::kAnomaly, 4.4, hostile),
                                    MakeCycle(3, Outcome::kReset, 4.1)}) {
    // Both need every record: the summary keeps totals, the data keeps the single cycles.
    run.summary.Add(record);
    data.Add(record);
  }
  std::string error;
  ASSERT_TRUE(WriteHtmlReport(dir_ + "/r.html", run, data, error)) << error;
  const std::string page = ReadFile(dir_ + "/r.html");
  // Only the page's own three script elements end: run data, Chart.js, the page script.
  EXPECT_EQ(Occurrences(page, "</script>"), 3u);
  EXPECT_EQ(Occurrences(page, "</table>"), 2u);  // the summary's and the failures'
  EXPECT_EQ(page.find("<script>document"), std::string::npos);
  // Where the reason is shown as HTML, its brackets and single quotes become entities.
  EXPECT_NE(page.find("&lt;/script&gt;&lt;script&gt;document.title=&#39;owned&#39;"), std::string::npos);
  // Each invalid byte turns into one U+FFFD, and the carriage return before the newline is gone.
  EXPECT_NE(page.find("\xEF\xBF\xBD\xEF\xBF\xBD invalid\n</pre>"), std::string::npos);  // the log, as text
  EXPECT_NE(page.find("qemu &lt;disk&gt;.img"), std::string::npos);
  // Inside the script the same reason needs JSON escapes instead, since entities are not decoded
  // there.
  EXPECT_NE(page.find("\\u003c/script\\u003e"), std::string::npos);  // the reason in the run data
}

TEST_F(HtmlPageTest, SummaryCountsEveryOutcomeAndTheTableSaysWhenNothingFailed) {
  HtmlRun run{{"serial /dev/ttyUSB0", "2026-01-02T03:04:05Z", std::nullopt, ""}, Summary{}, true};
  HtmlRunData data;
  for (std::uint64_t n = 1; n <= 3; ++n) {
    // Boot times are 4.1, 4.2 and 4.3 s. The last cycle is stopped, not reset, and must neither
    // fail the run nor appear as a failure.
    const CycleRecord record = MakeCycle(n, n == 3 ? Outcome::kStopped : Outcome::kReset, 4.0 + n / 10.0);
    run.summary.Add(record);
    data.Add(record);
  }
  std::string error;
  ASSERT_TRUE(WriteHtmlReport(dir_ + "/r.html", run, data, error)) << error;
  const std::string page = ReadFile(dir_ + "/r.html");
  // Each row pairs a label with a pointer to a Summary counter, so an outcome added to
  // kOutcomeCounts is checked here without a change to the test.
  for (const OutcomeCount& row : kOutcomeCounts) {
    const std::string expected = std::string("<tr><th>") + std::string(row.label) + "</th><td>" +
                                 std::to_string(run.summary.*row.count) + "</td></tr>";
    EXPECT_NE(page.find(expected), std::string::npos) << expected;
  }
  // The same sentence as the terminal's summary.
  EXPECT_NE(page.find("<tr><th>boot time</th><td>median 4.200 s, p95 4.290 s, p99 4.298 s, min 4.100 s, mean 4.200 s, "
                      "max 4.300 s, stddev 0.100 s (3 boots timed)</td></tr>"),
            std::string::npos);
  EXPECT_NE(page.find("<h1 id=\"verdict\">PASSED</h1>"), std::string::npos);
  EXPECT_NE(page.find("id=\"no-failures\""), std::string::npos);
  // The table and the no-failures note exclude each other.
  EXPECT_EQ(page.find("id=\"failure-table\""), std::string::npos);
  // The run data is laid out by column: the same index in each array is the same cycle. Times are
  // whole milliseconds, so 4.1 s is 4100.
  EXPECT_NE(page.find("\"cycle\":[1,2,3]"), std::string::npos);
  EXPECT_NE(page.find("\"boot_ms\":[4100,4200,4300]"), std::string::npos);
}

TEST_F(HtmlPageTest, UnwritablePathIsRefusedAtOnce) {
  std::string error;
  // On Linux this device opens normally and fails on writing, so the refusal shows that
  // OpenHtmlReport really writes something and checks the result.
  EXPECT_FALSE(OpenHtmlReport("/dev/full", ReportContext{}, error));
  EXPECT_EQ(error, "cannot write /dev/full: No space left on device");
  // Here the open itself must fail, as the parent directories do not exist.
  EXPECT_FALSE(OpenHtmlReport(dir_ + "/no/such/dir/r.html", ReportContext{}, error));
}

TEST(HtmlRunDataTest, KeepsEveryPointButBoundsTheFailureDetails) {
  HtmlRunData data;
  // Ten more than the limit, so that the three sizes below can differ.
  const std::size_t failures = HtmlRunData::kMaxFailureDetails + 10;
  for (std::uint64_t n = 1; n <= failures; ++n) {
    CycleRecord record;
    record.number = n;
    record.outcome = Outcome::kAnomaly;
    record.reason = "missing prompt 3";
    data.Add(record);
  }
  EXPECT_EQ(data.points().size(), failures);
  // The count goes on past the limit, so it, not the size of failures(), gives the true number of
  // failures.
  EXPECT_EQ(data.failure_count(), failures);
  EXPECT_EQ(data.failures().size(), HtmlRunData::kMaxFailureDetails);
  // The records have no boot time; -1 marks that, as 0 could be read as a measured time.
  EXPECT_EQ(data.points().back().boot_ms, -1);
}

}  // namespace
}  // namespace cycle_monitor
