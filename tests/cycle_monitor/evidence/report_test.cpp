// The report writers: valid documents, streamed rows, counts in the JUnit
// suite rewritten at the end, and honest errors for unwritable paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/cycle_monitor/test_support.h"
#include "tools/cycle-monitor/evidence/report.h"

namespace cycle_monitor {
namespace {

using test_support::ReadFile;

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CycleRecord reset;
    reset.number = 1;
    reset.boot_time = 5.3914;
    reset.prompts = {5, 4, 3, 2, 1};
    reset.began_at = 0;
    reset.ended_at = 10.4;
    CycleRecord anomaly = reset;
    anomaly.number = 2;
    anomaly.outcome = Outcome::kAnomaly;
    anomaly.reason = "missing prompt 3; \"odd\" <text>, & more";
    anomaly.prompts = {5, 4, 2, 1};
    CycleRecord hang;
    hang.number = 3;
    hang.outcome = Outcome::kHang;
    hang.reason = "no prompt within 120 s after the reset";
    records_ = {reset, anomaly, hang};
    for (const CycleRecord& record : records_) summary_.Add(record);
    summary_.stop_requested = true;
    summary_.end = "hang in cycle 3";
    summary_.elapsed = 200;
  }

  void Write(ReportWriter& report) {
    for (const CycleRecord& record : records_) ASSERT_TRUE(report.Add(record)) << report.error();
    ASSERT_TRUE(report.WriteSummaryAndClose(summary_)) << report.error();
  }

  test_support::TempDir dir;
  const std::string& dir_ = dir.path;
  std::vector<CycleRecord> records_;
  Summary summary_;
  ReportContext context_{"qemu disk.img", "2026-01-02T03:04:05Z", 2};
};

TEST_F(ReportTest, JsonHoldsEveryCycleAndTheSummary) {
  std::string error;
  auto report = OpenJsonReport(dir_ + "/r.json", context_, error);
  ASSERT_TRUE(report) << error;
  Write(*report);
  const auto json = nlohmann::json::parse(ReadFile(dir_ + "/r.json"));
  EXPECT_EQ(json["source"], "qemu disk.img");
  EXPECT_EQ(json["cycles_wanted"], 2);
  ASSERT_EQ(json["cycles"].size(), 3u);
  EXPECT_EQ(json["cycles"][0]["outcome"], "reset");
  EXPECT_DOUBLE_EQ(json["cycles"][0]["boot_time_s"].get<double>(), 5.391);
  EXPECT_EQ(json["cycles"][0]["prompts"], nlohmann::json({5, 4, 3, 2, 1}));
  EXPECT_FALSE(json["cycles"][0].contains("reason"));
  EXPECT_EQ(json["cycles"][1]["reason"], records_[1].reason);
  EXPECT_TRUE(json["cycles"][2]["boot_time_s"].is_null());
  const auto& summary = json["summary"];
  EXPECT_EQ(summary["cycles"], 3);
  EXPECT_EQ(summary["resets"], 1);
  EXPECT_EQ(summary["stopped"], 0);
  EXPECT_EQ(summary["hangs"], 1);
  EXPECT_EQ(summary["anomalies"], 1);
  EXPECT_EQ(summary["boot_failures"], 0);
  EXPECT_DOUBLE_EQ(summary["boot_time_s"]["mean"].get<double>(), 5.391);
  EXPECT_EQ(summary["stop"]["confirmed"], false);
  EXPECT_EQ(summary["passed"], false);
}

TEST_F(ReportTest, JsonWithNoCyclesIsStillValid) {
  std::string error;
  auto report = OpenJsonReport(dir_ + "/empty.json", context_, error);
  ASSERT_TRUE(report);
  report->WriteSummaryAndClose(Summary{});
  const auto json = nlohmann::json::parse(ReadFile(dir_ + "/empty.json"));
  EXPECT_TRUE(json["cycles"].empty());
  EXPECT_TRUE(json["summary"]["boot_time_s"]["min"].is_null());
}

TEST_F(ReportTest, CsvQuotesWhatNeedsQuoting) {
  std::string error;
  auto report = OpenCsvReport(dir_ + "/r.csv", context_, error);
  ASSERT_TRUE(report);
  Write(*report);
  EXPECT_EQ(ReadFile(dir_ + "/r.csv"),
            "cycle,outcome,boot_time_s,prompts,reason,began_at_s,ended_at_s\n"
            "1,reset,5.391,5 4 3 2 1,,0.000,10.400\n"
            "2,anomaly,5.391,5 4 2 1,\"missing prompt 3; \"\"odd\"\" <text>, & more\",0.000,10.400\n"
            "3,hang,,,no prompt within 120 s after the reset,0.000,0.000\n");
}

TEST_F(ReportTest, JunitHasOneCasePerCycleAndTheFinalCounts) {
  std::string error;
  auto report = OpenJunitReport(dir_ + "/r.xml", context_, error);
  ASSERT_TRUE(report);
  Write(*report);
  const std::string xml = ReadFile(dir_ + "/r.xml");
  // 3 cycles and the stop; the anomaly, the hang and the unconfirmed stop fail.
  EXPECT_NE(xml.find("<testsuite name=\"reboot-cycle\" tests=\"4\" failures=\"3\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("name=\"cycle 2\""), std::string::npos);
  EXPECT_NE(
      xml.find("<failure type=\"anomaly\" message=\"missing prompt 3; &quot;odd&quot; &lt;text&gt;, &amp; more\">"),
      std::string::npos);
  EXPECT_NE(xml.find("<failure type=\"hang\""), std::string::npos);
  EXPECT_NE(xml.find("<failure type=\"stop\""), std::string::npos);
  EXPECT_EQ(xml.substr(xml.size() - 27), "</testsuite>\n</testsuites>\n");
  EXPECT_EQ(xml.find("tests=\"0\""), std::string::npos);  // the placeholder was overwritten
}

TEST_F(ReportTest, UnwritablePathsAndFailedWritesAreErrors) {
  std::string error;
  EXPECT_FALSE(OpenJsonReport(dir_ + "/no/such/dir/r.json", context_, error));
  EXPECT_EQ(error, "cannot write " + dir_ + "/no/such/dir/r.json: No such file or directory");
  EXPECT_FALSE(OpenCsvReport(dir_, context_, error));  // a directory
  EXPECT_EQ(error, "cannot write " + dir_ + ": Is a directory");
  EXPECT_FALSE(OpenJunitReport(dir_ + "/no/r.xml", context_, error));
  // The JUnit counts go last at the top: a pipe or a device cannot take that.
  EXPECT_FALSE(OpenJunitReport("/dev/null", context_, error));
  EXPECT_NE(error.find("--junit wants a regular file"), std::string::npos) << error;
  // A full disk: the head does not fit, and the report is refused at once.
  EXPECT_FALSE(OpenJsonReport("/dev/full", context_, error));
  EXPECT_EQ(error, "cannot write /dev/full: No space left on device");
  EXPECT_FALSE(OpenCsvReport("/dev/full", context_, error));
  EXPECT_EQ(error, "cannot write /dev/full: No space left on device");
}

// Killed between two cycles, a run leaves reports that parse, with every
// finished cycle in them.
TEST_F(ReportTest, ReportsAreValidAfterEveryCycle) {
  std::string error;
  auto json = OpenJsonReport(dir_ + "/r.json", context_, error);
  auto junit = OpenJunitReport(dir_ + "/r.xml", context_, error);
  ASSERT_TRUE(json && junit) << error;
  EXPECT_EQ(nlohmann::json::parse(ReadFile(dir_ + "/r.json"))["cycles"].size(), 0u);
  for (std::size_t i = 0; i < records_.size(); ++i) {
    ASSERT_TRUE(json->Add(records_[i]));
    ASSERT_TRUE(junit->Add(records_[i]));
    const auto document = nlohmann::json::parse(ReadFile(dir_ + "/r.json"));
    EXPECT_EQ(document["cycles"].size(), i + 1);
    EXPECT_TRUE(document["summary"].is_null());
    const std::string xml = ReadFile(dir_ + "/r.xml");
    EXPECT_EQ(xml.substr(xml.size() - 27), "</testsuite>\n</testsuites>\n");
    EXPECT_NE(xml.find("tests=\"" + std::to_string(i + 1) + "\""), std::string::npos) << xml;
    std::size_t cases = 0;
    for (std::size_t at = xml.find("<testcase"); at != std::string::npos; at = xml.find("<testcase", at + 1)) ++cases;
    EXPECT_EQ(cases, i + 1);
  }
  // The end writes the summary over the placeholder and leaves nothing after it.
  ASSERT_TRUE(json->WriteSummaryAndClose(summary_));
  const std::string text = ReadFile(dir_ + "/r.json");
  EXPECT_EQ(nlohmann::json::parse(text)["summary"]["cycles"], 3);
  EXPECT_EQ(text.substr(text.size() - 4), "}\n}\n");
}

TEST_F(ReportTest, InvalidUtf8IsCarriedReplaced) {
  std::string error;
  ReportContext context = context_;
  context.source = "replay /logs/\xff\xfe-console.log";
  auto report = OpenJsonReport(dir_ + "/r.json", context, error);
  ASSERT_TRUE(report) << error;
  CycleRecord record = records_[1];
  record.reason = "unexpected text \xc3";
  ASSERT_TRUE(report->Add(record));
  ASSERT_TRUE(report->WriteSummaryAndClose(summary_));
  const auto json = nlohmann::json::parse(ReadFile(dir_ + "/r.json"));
  EXPECT_EQ(json["source"], "replay /logs/\ufffd\ufffd-console.log");
  EXPECT_EQ(json["cycles"][0]["reason"], "unexpected text \ufffd");
  // The JUnit file stays well-formed UTF-8 too, and keeps what is valid.
  auto junit = OpenJunitReport(dir_ + "/r.xml", context, error);
  ASSERT_TRUE(junit) << error;
  record.reason = "caf\xc3\xa9 \xff";
  ASSERT_TRUE(junit->Add(record));
  EXPECT_NE(ReadFile(dir_ + "/r.xml").find("message=\"caf\xc3\xa9 \xef\xbf\xbd\""), std::string::npos);
}

// XML 1.0 cannot carry most control characters, not even escaped: console
// text keeps them visible as their symbols, as the HTML page shows them.
TEST_F(ReportTest, JunitShowsControlCharactersAsTheirSymbols) {
  std::string error;
  auto junit = OpenJunitReport(dir_ + "/r.xml", context_, error);
  ASSERT_TRUE(junit) << error;
  CycleRecord record = records_[1];
  record.reason = std::string("unexpected text \x1b[2J\x07") + '\0' + " end\r";
  ASSERT_TRUE(junit->Add(record));
  const std::string xml = ReadFile(dir_ + "/r.xml");
  EXPECT_NE(xml.find("message=\"unexpected text \xE2\x90\x9B[2J\xE2\x90\x87\xE2\x90\x80 end\""), std::string::npos)
      << xml;
  EXPECT_TRUE(
      std::none_of(xml.begin(), xml.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\n'; }));
}

}  // namespace
}  // namespace cycle_monitor
