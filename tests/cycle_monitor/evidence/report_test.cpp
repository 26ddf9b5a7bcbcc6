// The report writers: valid documents, streamed rows, counts in the JUnit
// suite rewritten at the end, and honest errors for unwritable paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cycle_monitor/test_support.h"
#include "tools/cycle-monitor/evidence/report.h"

namespace cycle_monitor {
namespace {

using test_support::ReadFile;

// Runs the JSON, CSV and JUnit writers against files in a temporary directory and compares what
// was written with the records that went in. SetUp builds three cycles (a reset, an anomaly and a
// hang) and their summary; a test may change these, or a copy of the context, before it opens a
// writer. A writer is opened on a path, takes its records through Add, and ends with
// WriteSummaryAndClose; the file is then read back as text or parsed. Some tests read the file
// between two Adds, to see what an interrupted run would leave.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CycleRecord reset;
    reset.number = 1;
    // The fourth decimal is there to show the rounding: 5.3914 must come out as 5.391 in the
    // reports.
    reset.boot_time = 5.3914;
    reset.prompts = {5, 4, 3, 2, 1};
    reset.began_at = 0;
    reset.ended_at = 10.4;
    // The copy keeps the reset's boot time and its 0 and 10.4 times, so two of the three cycles
    // are timed.
    CycleRecord anomaly = reset;
    anomaly.number = 2;
    anomaly.outcome = Outcome::kAnomaly;
    // The comma and the quotes force quoting in the CSV, and the quotes, angle brackets and
    // ampersand need escapes in the JUnit file, so one reason exercises both.
    anomaly.reason = "missing prompt 3; \"odd\" <text>, & more";
    anomaly.prompts = {5, 4, 2, 1};
    // Built from a fresh record, not from reset: with no boot time and no prompts it gives the
    // null in the JSON and the empty cells in the CSV.
    CycleRecord hang;
    hang.number = 3;
    hang.outcome = Outcome::kHang;
    hang.reason = "no prompt within 120 s after the reset";
    records_ = {reset, anomaly, hang};
    for (const CycleRecord& record : records_) summary_.Add(record);
    // The stop is asked for but nothing here confirms it, so the JUnit report gains a fourth case,
    // "stop", and that case fails.
    summary_.stop_requested = true;
    summary_.end = "hang in cycle 3";
    summary_.elapsed = 200;
  }

  // A failed ASSERT leaves only this helper, not the test that called it: the failure is recorded,
  // and the caller goes on to read whatever the file holds.
  void Write(ReportWriter& report) {
    for (const CycleRecord& record : records_) ASSERT_TRUE(report.Add(record)) << report.error();
    ASSERT_TRUE(report.WriteSummaryAndClose(summary_)) << report.error();
  }

  // The text of the JSON report of the fixture's cycles, written with `context`.
  std::string WrittenJson(const ReportContext& context) {
    std::string error;
    auto report = OpenJsonReport(dir_ + "/written.json", context, error);
    if (!report) {
      // ASSERT macros return void and cannot be used in a function that returns a string, so the
      // failure is added by hand. The empty object keeps the caller's parse from throwing on top
      // of it.
      ADD_FAILURE() << error;
      return "{}";
    }
    Write(*report);
    // Repeated calls write to the same path, so the text itself is handed back; an earlier result
    // stays usable after the next call.
    return ReadFile(dir_ + "/written.json");
  }

  test_support::TempDir dir;
  // Members are initialised in the order they are declared, so dir must stay above this line,
  // which calls dir.path().
  const std::string& dir_ = dir.path();
  std::vector<CycleRecord> records_;
  Summary summary_;
  // Two cycles are wanted while three are recorded, so a writer that confused the wanted number
  // with the number of rows would be caught. The run has no name, meta or host here; tests that
  // need them set them on a copy.
  ReportContext context_{"qemu disk.img", "2026-01-02T03:04:05Z", 2};
};

TEST_F(ReportTest, JsonHoldsEveryCycleAndTheSummary) {
  std::string error;
  auto report = OpenJsonReport(dir_ + "/r.json", context_, error);
  ASSERT_TRUE(report) << error;
  Write(*report);
  // The parse is a check in itself: it throws on malformed JSON, which fails the test.
  const auto json = nlohmann::json::parse(ReadFile(dir_ + "/r.json"));
  EXPECT_EQ(json["source"], "qemu disk.img");
  EXPECT_EQ(json["cycles_wanted"], 2);
  // Fatal, because the lines below index into the array and need all three elements.
  ASSERT_EQ(json["cycles"].size(), 3u);
  EXPECT_EQ(json["cycles"][0]["outcome"], "reset");
  EXPECT_DOUBLE_EQ(json["cycles"][0]["boot_time_s"].get<double>(), 5.391);
  EXPECT_EQ(json["cycles"][0]["prompts"], nlohmann::json({5, 4, 3, 2, 1}));
  // A cycle without a reason has no such key, whereas a missing boot time is kept as a null, as
  // the hang shows below.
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
  // The mean is taken over the timed boots alone: the reset and the anomaly both have 5.3914, and
  // the hang, which has none, does not pull it down.
  EXPECT_DOUBLE_EQ(summary["boot_time_s"]["mean"].get<double>(), 5.391);
  EXPECT_EQ(summary["stop"]["confirmed"], false);
  EXPECT_EQ(summary["passed"], false);
}

TEST_F(ReportTest, JsonWithNoCyclesIsStillValid) {
  std::string error;
  auto report = OpenJsonReport(dir_ + "/empty.json", context_, error);
  ASSERT_TRUE(report);
  // No Add comes first, so the cycles array is opened and closed with nothing between, and the
  // figures have no boot to be computed from.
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
  // Twelve columns, so each row has eleven commas outside quotes; the five that end a row belong
  // to the firmware cells, empty here. Only the anomaly's reason is enclosed in quotes, with its
  // own quotes doubled, as it is the only cell with a comma or a quote in it.
  EXPECT_EQ(ReadFile(dir_ + "/r.csv"),
            "cycle,outcome,boot_time_s,prompts,reason,began_at_s,ended_at_s"
            ",firmware_source,firmware_reset_end_ms,firmware_loader_ms,firmware_application_ms,firmware_flags\n"
            "1,reset,5.391,5 4 3 2 1,,0.000,10.400,,,,,\n"
            "2,anomaly,5.391,5 4 2 1,\"missing prompt 3; \"\"odd\"\" <text>, & more\",0.000,10.400,,,,,\n"
            "3,hang,,,no prompt within 120 s after the reset,0.000,0.000,,,,,\n");
}

// The firmware's figures in the CSV and JUnit rows: its source, the figures
// it has and its flags; flagged figures are shown, with the reasons.
TEST_F(ReportTest, CsvAndJunitRowsCarryTheFirmwaresFigures) {
  // All three figures and no flags: the last cell of the CSV row stays empty, and 1100.0004 is
  // written as 1100.000.
  records_[0].firmware_boot = FirmwareBoot{"fpdt", 1.5, 900.25, 1100.0004, {}};
  // Two figures are missing: the CSV keeps their cells empty so that the columns stay aligned,
  // while the JUnit text leaves them out. The flags are joined by a space in the CSV and by a
  // comma and a space in the JUnit text.
  records_[1].firmware_boot = FirmwareBoot{"tsc", {}, {}, 61834.5, {"longer-than-cycle", "no-restart"}};
  std::string error;
  auto csv = OpenCsvReport(dir_ + "/r.csv", context_, error);
  ASSERT_TRUE(csv) << error;
  auto junit = OpenJunitReport(dir_ + "/r.xml", context_, error);
  ASSERT_TRUE(junit) << error;
  Write(*csv);
  Write(*junit);
  const std::string rows = ReadFile(dir_ + "/r.csv");
  EXPECT_NE(rows.find("\n1,reset,5.391,5 4 3 2 1,,0.000,10.400,fpdt,1.500,900.250,1100.000,\n"), std::string::npos)
      << rows;
  EXPECT_NE(rows.find(",0.000,10.400,tsc,,,61834.500,longer-than-cycle no-restart\n"), std::string::npos) << rows;
  // The hang was given no firmware figures, so its row still ends in five empty cells.
  EXPECT_NE(rows.find("\n3,hang,,,no prompt within 120 s after the reset,0.000,0.000,,,,,\n"), std::string::npos);
  const std::string xml = ReadFile(dir_ + "/r.xml");
  EXPECT_NE(xml.find("prompts 5 4 3 2 1, firmware fpdt: to reset end 1.500 ms, to the loader 900.250 ms, to the "
                     "application 1100.000 ms</system-out>"),
            std::string::npos)
      << xml;
  // A failing case carries its details inside the failure element, where a passing one has them in
  // system-out.
  EXPECT_NE(xml.find("firmware tsc: to the application 61834.500 ms; flagged longer-than-cycle, no-restart</failure>"),
            std::string::npos)
      << xml;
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
  // The two closing lines are 13 and 14 characters long with their line breaks, 27 together;
  // nothing may follow them.
  EXPECT_EQ(xml.substr(xml.size() - 27), "</testsuite>\n</testsuites>\n");
  EXPECT_EQ(xml.find("tests=\"0\""), std::string::npos);  // the placeholder was overwritten
}

// Who, what and when, in the order a reader meets them; what was not given
// is null, never left out.
TEST_F(ReportTest, JsonSaysWhoRanWhatWhereAndWhen) {
  ReportContext full = context_;
  full.tool_version = "1.2.3-4-gabcdef0";
  full.name = "board 07";
  full.meta = {{"ticket", "LAB-381"}, {"firmware", "1.4 rc2"}};
  full.host = "lab-host-3";
  full.command_line = {"cycle-monitor", "--qemu", "disk.img", "--name", "board 07"};
  full.console_kind = "qemu";
  // In order: the duration, the hang timeout, the stop timeout and the longest boot time, as the
  // expected limits below show. The limit on cycles is not among them; it comes from
  // cycles_wanted, 2 in the fixture's context.
  full.limits = RunLimits{86400, 90, 5, 42.5};
  full.qemu = QemuBoot{"disk.img", std::string(64, 'a'), "/usr/share/OVMF/OVMF_CODE_4M.fd",
                       "/usr/share/OVMF/OVMF_VARS_4M.fd", false};
  // An empty start time and no wanted number of cycles: both have to come out as null, though one
  // is an empty string and the other an empty optional.
  ReportContext bare{"tcp host:7001", "", std::nullopt};
  bare.console_kind = "tcp";
  for (const ReportContext* context : {&full, &bare}) {
    SCOPED_TRACE(context->source);
    // ordered_json keeps the keys as they stand in the file; plain json would sort them and hide a
    // change of order.
    const auto json = nlohmann::ordered_json::parse(WrittenJson(*context));
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    // The same sixteen keys are expected for both contexts, so a reader can rely on a key being
    // there even when its value is null.
    EXPECT_EQ(keys, (std::vector<std::string>{"tool", "schema_version", "tool_version", "name", "meta", "host",
                                              "command_line", "console", "source", "started_at", "limits",
                                              "cycles_wanted", "qemu", "log_dir", "cycles", "summary"}));
    EXPECT_EQ(json["schema_version"], 4);  // 4: the device check's outcome and fields
    EXPECT_EQ(json["console"]["description"], context->source);
    EXPECT_EQ(json["console"]["kind"], context->console_kind);
    EXPECT_EQ(json["source"], context->source);
  }
  const auto json = nlohmann::json::parse(WrittenJson(bare));
  // Empty meta is the exception to the nulls: it is written as an empty object, checked next.
  for (const char* key : {"name", "started_at", "cycles_wanted", "qemu"}) EXPECT_TRUE(json[key].is_null()) << key;
  EXPECT_EQ(json["meta"], nlohmann::json::object());
  // The hang timeout of 120 and the stop timeout of 10 are the defaults of limits that were never
  // set; the other three have no default and are null.
  EXPECT_EQ(json["limits"], nlohmann::json::parse(R"({"cycles": null, "duration_s": null, "hang_timeout_s": 120,
      "stop_timeout_s": 10, "max_boot_time_s": null})"));

  const auto head = nlohmann::json::parse(WrittenJson(full));
  EXPECT_EQ(head["tool_version"], "1.2.3-4-gabcdef0");
  EXPECT_EQ(head["name"], "board 07");
  EXPECT_EQ(head["meta"], nlohmann::json({{"firmware", "1.4 rc2"}, {"ticket", "LAB-381"}}));
  EXPECT_EQ(head["host"], "lab-host-3");
  EXPECT_EQ(head["command_line"], nlohmann::json(full.command_line));
  EXPECT_EQ(head["started_at"], "2026-01-02T03:04:05Z");
  EXPECT_EQ(head["limits"], nlohmann::json::parse(R"({"cycles": 2, "duration_s": 86400, "hang_timeout_s": 90,
      "stop_timeout_s": 5, "max_boot_time_s": 42.5})"));
  EXPECT_EQ(head["qemu"], nlohmann::json::parse(R"({"image": "disk.img", "image_sha256": ")" + std::string(64, 'a') +
                                                R"(", "firmware_code": "/usr/share/OVMF/OVMF_CODE_4M.fd",
      "firmware_vars": "/usr/share/OVMF/OVMF_VARS_4M.fd", "secure_boot": false})"));
}

// The summary's statistics: the spread of the timed boots, and the failure
// rate's bound over every counted cycle.
TEST_F(ReportTest, JsonSummaryGivesTheSpreadAndTheFailureRateBound) {
  records_[1].boot_time = 6.0;
  // SetUp has already added the records with the old boot time. Adding to that summary would count
  // six cycles, so it starts afresh.
  summary_ = Summary{};
  for (const CycleRecord& record : records_) summary_.Add(record);
  const auto summary = nlohmann::json::parse(WrittenJson(context_))["summary"];
  // The two boots are 5.391 and 6.0, which lie 0.609 apart. The percentiles interpolate between
  // them: 5.391 + 0.95 * 0.609 = 5.96955, written 5.97. The deviation is the sample one, 0.609 /
  // sqrt(2) = 0.4306, so 0.431; from the unrounded 5.3914 it would be 0.430.
  EXPECT_EQ(summary["boot_time_s"], nlohmann::json::parse(R"({"count": 2, "min": 5.391, "mean": 5.696, "max": 6.0,
      "median": 5.696, "p95": 5.97, "p99": 5.994, "stddev": 0.431})"));  // of the boots as kept, to the ms
  EXPECT_EQ(summary["failure_rate"]["failures"], 2);
  EXPECT_EQ(summary["failure_rate"]["cycles"], 3);
  // The one-sided 95% bound for 2 failures in 3 cycles: the rate p at which two or fewer failures
  // have a chance of 5%, so 1 - p^3 = 0.05 and p is the cube root of 0.95, about 0.98305.
  EXPECT_NEAR(summary["failure_rate"]["upper_95"].get<double>(), 0.9830, 1e-4);
  EXPECT_EQ(summary["slow_boots"], 0);

  std::string error;
  auto empty = OpenJsonReport(dir_ + "/empty.json", context_, error);
  ASSERT_TRUE(empty) << error;
  ASSERT_TRUE(empty->WriteSummaryAndClose(Summary{}));
  const auto none = nlohmann::json::parse(ReadFile(dir_ + "/empty.json"))["summary"];
  EXPECT_EQ(none["boot_time_s"]["count"], 0);
  for (const char* figure : {"min", "mean", "max", "median", "p95", "p99", "stddev"}) {
    EXPECT_TRUE(none["boot_time_s"][figure].is_null()) << figure;
  }
  // With no cycles nothing is known of the rate, so its bound is 1.0, a number and not a null like
  // the figures above.
  EXPECT_EQ(none["failure_rate"], nlohmann::json::parse(R"({"failures": 0, "cycles": 0, "upper_95": 1.0})"));
}

// The name and meta lead every row, so that many boards' files can be read
// together; without them the columns are as they were.
TEST_F(ReportTest, CsvRowsCarryTheRunsNameAndMeta) {
  ReportContext context = context_;
  context.name = "board 07, rack 2";
  context.meta = {{"firmware", "1.4"}, {"ticket", "LAB-381"}};
  std::string error;
  auto report = OpenCsvReport(dir_ + "/r.csv", context, error);
  ASSERT_TRUE(report) << error;
  Write(*report);
  const std::string csv = ReadFile(dir_ + "/r.csv");
  // The inner find gives the end of the header and the outer one the end of the first row, so the
  // text compared is exactly these two lines.
  EXPECT_EQ(csv.substr(0, csv.find('\n', csv.find('\n') + 1) + 1),
            "name,meta.firmware,meta.ticket,cycle,outcome,boot_time_s,prompts,reason,began_at_s,ended_at_s"
            ",firmware_source,firmware_reset_end_ms,firmware_loader_ms,firmware_application_ms,firmware_flags\n"
            "\"board 07, rack 2\",1.4,LAB-381,1,reset,5.391,5 4 3 2 1,,0.000,10.400,,,,,\n");
  EXPECT_NE(csv.find("\n\"board 07, rack 2\",1.4,LAB-381,3,hang,"), std::string::npos) << csv;
}

// What a spreadsheet would run as a formula is shown as text (led by a single
// quote), and bytes that are not UTF-8 become U+FFFD, as in the other reports.
TEST_F(ReportTest, CsvCellsAreNeverFormulasAndAlwaysUtf8) {
  // Only the first character decides whether the quote is added: "1.4=rc" stays as it is. The
  // quote goes in before the CSV quoting, so a cell that needs both has it inside the double
  // quotes. Each bad byte becomes one U+FFFD.
  const struct {
    std::string value;
    std::string cell;
  } rows[] = {
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"+1+cmd|' /C calc'!A0", "'+1+cmd|' /C calc'!A0"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\t=1", "'\t=1"},
      {"\r=1", "\"'\r=1\""},
      {"fw\xff\xfe"
       "1.4",
       "fw\xef\xbf\xbd\xef\xbf\xbd"
       "1.4"},
      {"1.4=rc", "1.4=rc"},
  };
  int file = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    const std::string path = dir_ + "/r" + std::to_string(++file) + ".csv";
    ReportContext context = context_;
    context.name = row.value;
    context.meta = {{"firmware", row.value}};
    std::string error;
    auto report = OpenCsvReport(path, context, error);
    ASSERT_TRUE(report) << error;
    Write(*report);
    const std::string csv = ReadFile(path);
    const std::size_t first_row = csv.find("cycle,outcome,") + std::string("cycle,outcome,").size();
    // The search starts within the header line, so the next line break is the header's end and the
    // first row begins right after it.
    const std::size_t row_start = csv.find('\n', first_row) + 1;
    // The value is both the name and the one meta entry, so the row opens with the cell twice,
    // each followed by a comma. For "-2+3" the cell has 5 characters and 2 * 5 + 2 = 12 are
    // compared.
    EXPECT_EQ(csv.substr(row_start, 2 * row.cell.size() + 2), row.cell + "," + row.cell + ",");
  }
}

// Twenty boards in one CI server: each run's suite and cases carry its name,
// its properties say who and what ran it, and a long name still leaves room
// for the counts rewritten at the top.
TEST_F(ReportTest, JunitSuitesAreNamedAfterTheRunAndCarryItsProperties) {
  ReportContext context = context_;
  context.name = "board <07> & " + std::string(300, 'x');
  context.tool_version = "1.2.3";
  context.host = "lab-host-3";
  context.meta = {{"firmware", "1.4 \"rc\""}};
  std::string error;
  auto report = OpenJunitReport(dir_ + "/r.xml", context, error);
  ASSERT_TRUE(report) << error;
  Write(*report);
  const std::string xml = ReadFile(dir_ + "/r.xml");
  const std::string suite = "reboot-cycle board &lt;07&gt; &amp; " + std::string(300, 'x');
  // The counts are those of the finished run: three cycles plus the stop, with the time taken from
  // the summary's elapsed 200.
  EXPECT_NE(xml.find("<testsuite name=\"" + suite +
                     "\" tests=\"4\" failures=\"3\" errors=\"0\" time=\"200.000\" "
                     "timestamp=\"2026-01-02T03:04:05Z\""),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<testcase classname=\"" + suite + "\" name=\"cycle 1\""), std::string::npos);
  EXPECT_NE(xml.find("<testcase classname=\"" + suite + "\" name=\"stop\""), std::string::npos);
  // The first test case must follow the properties directly, and they come in this fixed order
  // with the meta entries last, each under a "meta." prefix.
  EXPECT_NE(xml.find(">\n  <properties>\n"
                     "    <property name=\"name\" value=\"board &lt;07&gt; &amp; " +
                     std::string(300, 'x') +
                     "\"/>\n"
                     "    <property name=\"tool_version\" value=\"1.2.3\"/>\n"
                     "    <property name=\"host\" value=\"lab-host-3\"/>\n"
                     "    <property name=\"console\" value=\"qemu disk.img\"/>\n"
                     "    <property name=\"meta.firmware\" value=\"1.4 &quot;rc&quot;\"/>\n"
                     "  </properties>\n  <testcase"),
            std::string::npos)
      << xml;
  // A replay of a log that does not say when it ran has no timestamp at all.
  ReportContext undated = context_;
  undated.started_at.clear();
  auto again = OpenJunitReport(dir_ + "/undated.xml", undated, error);
  ASSERT_TRUE(again) << error;
  Write(*again);
  EXPECT_EQ(ReadFile(dir_ + "/undated.xml").find("timestamp"), std::string::npos);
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
  // /dev/null would accept every write, so the refusal has to come from a look at the kind of file
  // and not from a failed write.
  EXPECT_NE(error.find("--junit wants a regular file"), std::string::npos) << error;
  // A full disk: the head does not fit, and the report is refused at once.
  EXPECT_FALSE(OpenJsonReport("/dev/full", context_, error));
  // Opening /dev/full succeeds and only writing fails, so the head must really be written out
  // before the open returns; a head left in a buffer would look like success.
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
    // The writer is still open here. Each Add therefore has to leave the closing brackets in the
    // file, and the next one has to write over them.
    const auto document = nlohmann::json::parse(ReadFile(dir_ + "/r.json"));
    EXPECT_EQ(document["cycles"].size(), i + 1);
    EXPECT_TRUE(document["summary"].is_null());
    const std::string xml = ReadFile(dir_ + "/r.xml");
    EXPECT_EQ(xml.substr(xml.size() - 27), "</testsuite>\n</testsuites>\n");
    // The count matches the cycles so far; the case for the stop is added only with the summary.
    EXPECT_NE(xml.find("tests=\"" + std::to_string(i + 1) + "\""), std::string::npos) << xml;
    std::size_t cases = 0;
    for (std::size_t at = xml.find("<testcase"); at != std::string::npos; at = xml.find("<testcase", at + 1)) ++cases;
    EXPECT_EQ(cases, i + 1);
  }
  // The end writes the summary over the placeholder and leaves nothing after it.
  ASSERT_TRUE(json->WriteSummaryAndClose(summary_));
  const std::string text = ReadFile(dir_ + "/r.json");
  EXPECT_EQ(nlohmann::json::parse(text)["summary"]["cycles"], 3);
  // The summary's closing brace, then the document's. Remains of a longer placeholder after them
  // would also break the parse above.
  EXPECT_EQ(text.substr(text.size() - 4), "}\n}\n");
}

TEST_F(ReportTest, InvalidUtf8IsCarriedReplaced) {
  std::string error;
  ReportContext context = context_;
  context.source = "replay /logs/\xff\xfe-console.log";
  auto report = OpenJsonReport(dir_ + "/r.json", context, error);
  ASSERT_TRUE(report) << error;
  CycleRecord record = records_[1];
  // A lead byte whose second byte never comes, at the very end of the text: it becomes a single
  // U+FFFD.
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
  // Read without closing the report, as the file is complete after each Add.
  EXPECT_NE(ReadFile(dir_ + "/r.xml").find("message=\"caf\xc3\xa9 \xef\xbf\xbd\""), std::string::npos);
}

// XML 1.0 cannot carry most control characters, not even escaped: console
// text keeps them visible as their symbols, as the HTML page shows them.
TEST_F(ReportTest, JunitShowsControlCharactersAsTheirSymbols) {
  std::string error;
  auto junit = OpenJunitReport(dir_ + "/r.xml", context_, error);
  ASSERT_TRUE(junit) << error;
  CycleRecord record = records_[1];
  // The NUL is added as a character of its own, since a string built from a literal would end at
  // it. A symbol's code is U+2400 plus the character's, so ESC (0x1b) becomes U+241B; the carriage
  // return at the end is dropped.
  record.reason = std::string("unexpected text \x1b[2J\x07") + '\0' + " end\r";
  ASSERT_TRUE(junit->Add(record));
  const std::string xml = ReadFile(dir_ + "/r.xml");
  EXPECT_NE(xml.find("message=\"unexpected text \xE2\x90\x9B[2J\xE2\x90\x87\xE2\x90\x80 end\""), std::string::npos)
      << xml;
  // Where char is signed, the bytes of the symbols, such as 0xE2, would be negative and count as
  // below 0x20; the cast prevents that.
  EXPECT_TRUE(
      std::none_of(xml.begin(), xml.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\n'; }));
}

}  // namespace
}  // namespace cycle_monitor
