// The JSON report reader behind `cycle-monitor report`: a report reads back
// whole, a killed run's report still gives its cycles, and anything else is
// refused in one line.
#include "tools/cycle-monitor/runs/json_report_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cycle_monitor/test_support.h"
#include "tools/cycle-monitor/evidence/report.h"
#include "tools/cycle-monitor/runs/compact_json_input.h"
#include "tools/cycle-monitor/runs/run_findings.h"

namespace cycle_monitor {
namespace {

class JsonReportReaderTest : public ::testing::Test {
 protected:
  // Reads `text` as a JSON report into `run`; false and `error` when it is refused.
  static bool Read(const std::string& text, RunRecord& run, std::string& error) {
    std::istringstream in(text);
    RunCycles data;
    return ReadJsonReport(in, run, data, error);
  }

  // Writes a report of `cycles` under `context`, counted into `summary`
  // (whose other fields the caller may have set), and reads it back.
  void RoundTrip(const ReportContext& context, const std::vector<CycleRecord>& cycles, Summary& summary, RunRecord& run,
                 RunCycles& data) {
    std::string error;
    auto report = OpenJsonReport(dir_ + "/r.json", context, error);
    ASSERT_TRUE(report) << error;
    for (const CycleRecord& record : cycles) {
      summary.Add(record);
      ASSERT_TRUE(report->Add(record));
    }
    ASSERT_TRUE(report->WriteSummaryAndClose(summary));
    std::ifstream in(dir_ + "/r.json");
    ASSERT_TRUE(ReadJsonReport(in, run, data, error)) << error;
  }

  test_support::TempDir dir;
  const std::string& dir_ = dir.path();
};

TEST_F(JsonReportReaderTest, ReadsBackWhatTheJsonReportWrote) {
  ReportContext context{"qemu disk.img", "2026-01-02T03:04:05Z", 3};
  Summary summary;
  summary.stop_requested = true;
  summary.end = "ended";
  summary.elapsed = 42;
  RunRecord run;
  RunCycles data;
  ASSERT_NO_FATAL_FAILURE(RoundTrip(context,
                                    {test_support::MakeCycle(1, Outcome::kReset, 5.25),
                                     test_support::MakeCycle(2, Outcome::kHang, std::nullopt, "none"),
                                     test_support::MakeCycle(4, Outcome::kAnomaly, 4.5, "missing prompt 3")},
                                    summary, run, data));
  EXPECT_EQ(run.context.source, "qemu disk.img");
  EXPECT_EQ(run.context.cycles_wanted, 3u);
  EXPECT_FALSE(run.passed);
  EXPECT_EQ(run.summary.cycles, 3u);
  EXPECT_EQ(run.summary.hangs, 1u);
  EXPECT_EQ(run.summary.anomalies, 1u);
  EXPECT_TRUE(run.summary.stop_requested);
  EXPECT_FALSE(run.summary.stop_confirmed);
  EXPECT_DOUBLE_EQ(run.summary.elapsed, 42);
  ASSERT_EQ(data.points().size(), 3u);
  EXPECT_EQ(data.points()[0].boot_ms, 5250);
  EXPECT_EQ(data.points()[2].number, 4u);
  ASSERT_EQ(data.failures().size(), 2u);
  EXPECT_EQ(data.failures()[1].reason, "missing prompt 3");
}

// The firmware's figures of each cycle read back as written, flags and all,
// so the summary's spreads and counts come out the same from the report.
TEST_F(JsonReportReaderTest, ReadsBackTheFirmwaresFigures) {
  ReportContext context{"qemu disk.img", "2026-01-02T03:04:05Z", 4};
  context.limits.max_boot_time = 30;
  const std::optional<FirmwareBoot> boots[] = {
      FirmwareBoot{"fpdt", 1.25, 900.5, 1100.125, {}},
      FirmwareBoot{"tsc", {}, {}, 61834.567, {"longer-than-cycle", "no-restart"}},
      std::nullopt,
      FirmwareBoot{"tsc", {}, {}, 1200, {}},
  };
  std::vector<CycleRecord> cycles;
  for (const std::optional<FirmwareBoot>& boot : boots) {
    cycles.push_back(test_support::MakeCycle(cycles.size() + 1, Outcome::kReset, 6 + cycles.size()));
    cycles.back().firmware_boot = boot;
  }
  Summary summary;
  RunRecord run;
  RunCycles data;
  ASSERT_NO_FATAL_FAILURE(RoundTrip(context, cycles, summary, run, data));
  EXPECT_EQ(run.summary.firmware_seen, 3u);
  EXPECT_EQ(run.summary.firmware_flagged, 1u);
  EXPECT_EQ(run.summary.firmware_flags, summary.firmware_flags);
  EXPECT_EQ(run.summary.firmware_reset_end_ms, (std::vector<double>{1.25}));
  EXPECT_EQ(run.summary.firmware_loader_ms, (std::vector<double>{900.5}));
  EXPECT_EQ(run.summary.firmware_application_ms, (std::vector<double>{1100.125, 1200}));
  ASSERT_EQ(data.flagged_firmware().size(), 1u);
  EXPECT_EQ(data.flagged_firmware()[0].number, 2u);
  EXPECT_EQ(data.flagged_firmware()[0].boot, *boots[1]);

  // Which boot time the limit held each cycle to, and the summary's spread.
  const auto json = nlohmann::json::parse(test_support::ReadFile(dir_ + "/r.json"));
  std::vector<std::string> limited_by;
  for (const auto& cycle : json["cycles"]) limited_by.push_back(cycle["boot_limit_by"]);
  EXPECT_EQ(limited_by, (std::vector<std::string>{"firmware", "console", "console", "firmware"}));
  EXPECT_FALSE(json["cycles"][2].contains("firmware_boot"));
  const auto& firmware = json["summary"]["firmware_boot"];
  EXPECT_EQ(firmware["cycles"], 3);
  EXPECT_EQ(firmware["flags"]["no-restart"], 1);
  EXPECT_EQ(firmware["application_ms"]["count"], 2);
  EXPECT_DOUBLE_EQ(firmware["application_ms"]["median"].get<double>(), 1150.063);
  EXPECT_TRUE(firmware["loader_ms"]["p95"].is_number());
  EXPECT_EQ(firmware["limit_by_firmware"], 2);
}

// A report of this version gives the page everything about the run: who,
// what, when, the limits and the boot-time spread; one of version 1 (no
// schema_version, none of these) reads as before, with the defaults.
TEST_F(JsonReportReaderTest, ReadsTheRunsProvenanceAndStillReadsOldReports) {
  ReportContext context{"qemu disk.img", "2026-01-02T03:04:05Z", 3};
  context.tool_version = "1.2.3";
  context.name = "board 07";
  context.meta = {{"firmware", "1.4"}};
  context.host = "lab-host-3";
  context.command_line = {"cycle-monitor", "--qemu", "disk.img"};
  context.console_kind = "qemu";
  context.limits = RunLimits{3600, 90, 5, 42.5};
  context.qemu = QemuBoot{"disk.img", std::string(64, 'b'), "code.fd", "vars.fd", true};
  Summary summary;
  RunRecord run;
  RunCycles data;
  ASSERT_NO_FATAL_FAILURE(RoundTrip(context,
                                    {test_support::MakeCycle(1, Outcome::kReset, 40),
                                     test_support::MakeCycle(2, Outcome::kSlowBoot, 50, "boot took 50.000 s")},
                                    summary, run, data));
  const ReportContext& read = run.context;
  EXPECT_EQ(read.tool_version, "1.2.3");
  EXPECT_EQ(read.name, "board 07");
  EXPECT_EQ(read.meta, context.meta);
  EXPECT_EQ(read.host, "lab-host-3");
  EXPECT_EQ(read.command_line, context.command_line);
  EXPECT_EQ(read.console_kind, "qemu");
  EXPECT_EQ(read.started_at, "2026-01-02T03:04:05Z");
  EXPECT_EQ(read.limits.duration, 3600);
  EXPECT_EQ(read.limits.hang_timeout, 90);
  EXPECT_EQ(read.limits.stop_timeout, 5);
  EXPECT_EQ(read.limits.max_boot_time, 42.5);
  ASSERT_TRUE(read.qemu.has_value());
  EXPECT_EQ(read.qemu->image_sha256, std::string(64, 'b'));
  EXPECT_EQ(read.qemu->firmware_vars, "vars.fd");
  EXPECT_TRUE(read.qemu->secure_boot);
  EXPECT_EQ(run.summary.slow_boots, 1u);
  EXPECT_EQ(run.summary.boot_times, (std::vector<double>{40, 50}));
  EXPECT_EQ(run.summary.Failures(), 1u);

  std::istringstream old(R"({"cycles_wanted":null,"source":"replay a.log","started_at":"2025-05-01T10:00:00Z",)"
                         R"("tool":"cycle-monitor","cycles":[{"cycle":1,"outcome":"reset","boot_time_s":4.1}],)"
                         R"("summary":{"passed":true,"end":"end of the log"}})");
  RunRecord old_run;
  std::string error;
  ASSERT_TRUE(ReadJsonReport(old, old_run, data, error)) << error;
  EXPECT_EQ(old_run.context.source, "replay a.log");
  EXPECT_EQ(old_run.context.started_at, "2025-05-01T10:00:00Z");
  EXPECT_FALSE(old_run.context.name.has_value());
  EXPECT_TRUE(old_run.context.meta.empty());
  EXPECT_TRUE(old_run.context.tool_version.empty());
  EXPECT_FALSE(old_run.context.limits.max_boot_time.has_value());
  EXPECT_FALSE(old_run.context.qemu.has_value());
  EXPECT_TRUE(old_run.passed);

  // A replay of a log that never said when it ran: "started_at": null.
  std::istringstream undated(R"({"tool":"cycle-monitor","schema_version":2,"source":"replay a.log",)"
                             R"("started_at":null,"name":null,"meta":{},"cycles":[],"summary":null})");
  RunRecord undated_run;
  ASSERT_TRUE(ReadJsonReport(undated, undated_run, data, error)) << error;
  EXPECT_TRUE(undated_run.context.started_at.empty());
}

// A device change reads back as its own outcome and failure, with the
// baseline the run held its cycles to; a report from before the device check
// (version 3) reads as before, without one.
TEST_F(JsonReportReaderTest, ReadsBackADeviceChangeAndItsBaseline) {
  const std::string baseline = "blk:3/0A1B2C3D,pci:9/11111111,usb:1/5E0C11A2,net:1/22222222,gop:1/33333333";
  CycleRecord first = test_support::MakeCycle(1, Outcome::kReset, std::nullopt);
  first.devices = journal::ParseDeviceInventory(baseline);
  const std::string reason =
      "devices differ from the baseline (cycle 1): usb 1 -> 0 handles, hash 5E0C11A2 -> 00000000";
  Summary summary;
  summary.device_baseline = baseline;
  summary.device_baseline_from = "cycle 1";
  RunRecord run;
  RunCycles data;
  ASSERT_NO_FATAL_FAILURE(RoundTrip(ReportContext{"journal j.jnl", "2026-01-02T03:04:05Z", {}},
                                    {first, test_support::MakeCycle(2, Outcome::kDeviceChange, std::nullopt, reason)},
                                    summary, run, data));
  const std::string text = test_support::ReadFile(dir_ + "/r.json");
  EXPECT_NE(text.find("\"devices\":\"" + baseline + "\""), std::string::npos);
  EXPECT_EQ(run.summary.device_changes, 1u);
  EXPECT_EQ(run.summary.Failures(), 1u);
  EXPECT_EQ(run.summary.device_baseline, baseline);
  EXPECT_EQ(run.summary.device_baseline_from, "cycle 1");
  EXPECT_FALSE(ExamineRun(run).passed);
  ASSERT_EQ(data.failures().size(), 1u);
  EXPECT_EQ(data.failures()[0].outcome, Outcome::kDeviceChange);
  EXPECT_EQ(data.failures()[0].reason, reason);

  RunRecord old_run;
  std::string error;
  ASSERT_TRUE(Read(R"({"tool":"cycle-monitor","schema_version":3,"source":"s","started_at":null,"cycles":[)"
                   R"({"cycle":1,"outcome":"unexpected-reset","boot_time_s":null}],)"
                   R"("summary":{"passed":false,"unexpected_resets":1,"disagreements":[]}})",
                   old_run, error))
      << error;
  EXPECT_EQ(old_run.summary.unexpected_resets, 1u);
  EXPECT_EQ(old_run.summary.device_changes, 0u);
  EXPECT_TRUE(old_run.summary.device_baseline.empty());
}

// A monitor killed outright leaves its report valid, with "summary": null:
// the page still shows every finished cycle, and the run as failed.
TEST_F(JsonReportReaderTest, AKilledRunsReportGivesItsCyclesAndAFailedRun) {
  std::istringstream in(R"({"tool":"cycle-monitor","source":"qemu a.img","started_at":"x","cycles_wanted":9,)"
                        R"("cycles":[{"cycle":1,"outcome":"reset","boot_time_s":4.1},)"
                        R"({"cycle":2,"outcome":"hang","boot_time_s":null,"reason":"no prompt"}],"summary":null})");
  RunRecord run;
  RunCycles data;
  std::string error;
  ASSERT_TRUE(ReadJsonReport(in, run, data, error)) << error;
  EXPECT_FALSE(run.passed);
  EXPECT_EQ(run.summary.cycles, 2u);
  EXPECT_EQ(run.summary.resets, 1u);
  EXPECT_EQ(run.summary.hangs, 1u);
  EXPECT_NE(run.summary.end.find("did not finish"), std::string::npos);
  EXPECT_EQ(data.failure_count(), 1u);
}

// The verdict is worked out again from the cycles and the summary's facts,
// the way the live run works it out: a report edited to say "passed", or
// two merged, cannot show a run as passed above its own failures.
TEST_F(JsonReportReaderTest, TheVerdictIsDerivedNeverTakenFromTheReport) {
  const std::string head = R"({"tool":"cycle-monitor","source":"s","started_at":"x","cycles_wanted":null,"cycles":[)";
  const std::string reset = R"({"cycle":1,"outcome":"reset","boot_time_s":4.1})";
  const std::string passed = R"("passed":true}})";
  const struct {
    const char* what;
    std::string text;
    bool passed;
  } rows[] = {
      {"clean", head + reset + R"(],"summary":{"stop":{"requested":true,"confirmed":true},)" + passed, true},
      {"a hang", head + reset + R"(,{"cycle":2,"outcome":"hang","boot_time_s":null}],"summary":{)" + passed, false},
      {"an anomaly", head + reset + R"(,{"cycle":2,"outcome":"anomaly","boot_time_s":4}],"summary":{)" + passed, false},
      {"a boot failure",
       head + reset + R"(,{"cycle":2,"outcome":"boot-failure","boot_time_s":null}],"summary":{)" + passed, false},
      {"a device change",
       head + reset + R"(,{"cycle":2,"outcome":"device-change","boot_time_s":4}],"summary":{)" + passed, false},
      {"a stop not confirmed", head + reset + R"(],"summary":{"stop":{"requested":true,"confirmed":false},)" + passed,
       false},
      {"a write error", head + reset + R"(],"summary":{"write_error":"cannot write r.csv: No space",)" + passed, false},
      {"the console broken off", head + reset + R"(],"summary":{"broken_off":true,)" + passed, false},
      {"no cycle at all", head + R"(],"summary":{)" + passed, false},
      // What it says of itself counts only against it: a failed run stays failed.
      {"said to have failed", head + reset + R"(],"summary":{"passed":false}})", false},
      {"a cycle missing", head + reset + R"(,{"cycle":3,"outcome":"reset","boot_time_s":4}],"summary":{)" + passed,
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    RunRecord run;
    std::string error;
    ASSERT_TRUE(Read(row.text, run, error)) << error;
    EXPECT_EQ(ExamineRun(run).passed, row.passed);
  }
}

// Whitespace costs nothing, however much of it there is; the cycles are
// taken one at a time and the values they held are let go.
TEST_F(JsonReportReaderTest, PaddingAndManyCyclesAreReadWithinTheLimits) {
  std::string text = R"({"tool":"cycle-monitor","source":"s",)" + std::string(8 << 20, ' ') + "\n" + R"("cycles":[)";
  const std::uint64_t cycles = 200000;  // more values than a report may hold at once
  for (std::uint64_t i = 1; i <= cycles; ++i) {
    text += R"({"cycle":)" + std::to_string(i) + R"(, "outcome":"reset",  "boot_time_s":4.5 })";
    text += i == cycles ? "]," : ",";
  }
  text += std::string(8 << 20, '\t') + R"("summary":{"passed":true}})";
  RunRecord run;
  std::string error;
  ASSERT_TRUE(Read(text, run, error)) << error;
  EXPECT_EQ(run.summary.cycles, cycles);
  EXPECT_EQ(run.context.source, "s");
}

// Refused by its size, before a byte is parsed: here a sparse file just over it.
TEST_F(JsonReportReaderTest, AReportOverTheSizeLimitIsRefusedInOneLine) {
  const std::string path = dir_ + "/huge.json";
  std::ofstream(path).close();
  std::filesystem::resize_file(path, kMaxReportBytes + 1);
  RunRecord run;
  RunCycles data;
  std::string error;
  EXPECT_FALSE(ReadJsonReportFile(path, run, data, error));
  EXPECT_EQ(error, path + ": larger than the 1 GiB a report may be");
}

TEST_F(JsonReportReaderTest, BadReportsAreRefusedInOneLine) {
  const std::string head = R"({"tool":"cycle-monitor","source":"qemu a.img","started_at":"x","cycles_wanted":null,)";
  const std::string summary = R"("summary":{"passed":true})";
  const std::string reset = R"({"cycle":1,"outcome":"reset","boot_time_s":4.1})";
  std::string many_nulls;
  for (int i = 0; i < (1 << 20); ++i) many_nulls += "null,";
  const struct {
    std::string text;
    const char* message;
  } rows[] = {
      {"", "not valid JSON"},
      {head + R"("cycles":[)" + reset, "not valid JSON"},  // a run killed mid-write
      {R"({"tool":"other","cycles":[],)" + summary + "}", "not a report of cycle-monitor"},
      {head + summary + "}", "no \"cycles\" list"},
      {head + R"("cycles":[)" + reset + "]}", "has no \"summary\""},
      {head + R"("cycles":[)" + reset + "," + reset + "]," + summary + "}", "cycle 1 does not follow cycle 1"},
      {head + R"("cycles":[{"cycle":1,"outcome":"exploded","boot_time_s":1}],)" + summary + "}",
       "unknown outcome \"exploded\""},
      {head + R"("cycles":[{"cycle":-1,"outcome":"reset","boot_time_s":1}],)" + summary + "}", "cycle number"},
      {head + R"("cycles":[{"cycle":1,"outcome":"reset","boot_time_s":"4"}],)" + summary + "}",
       "not a number of seconds"},
      {head + R"("cycles":[7],)" + summary + "}", "other than cycles"},
      {head + R"("cycles":[],"summary":{"passed":"yes"}})", "\"passed\" is not true or false"},
      {head + R"("schema_version":"2","cycles":[],)" + summary + "}", "\"schema_version\" is not a whole number"},
      {head + R"("name":7,"cycles":[],)" + summary + "}", "\"name\" is not text"},
      {head + R"("meta":{"firmware":1.4},"cycles":[],)" + summary + "}", "meta \"firmware\" is not text"},
      {head + R"("command_line":"cycle-monitor --qemu","cycles":[],)" + summary + "}", "is not a list"},
      {head + R"("limits":{"max_boot_time_s":-3},"cycles":[],)" + summary + "}", "not a number of seconds"},
      // A layout newer than the reader's, and times no page can draw.
      {head + R"("schema_version":99,"cycles":[],)" + summary + "}",
       "the report is of schema version 99; this cycle-monitor reads up to version 4"},
      {head + R"("cycles":[{"cycle":1,"outcome":"reset","boot_time_s":1e300}],)" + summary + "}",
       "cycle 1's boot time is 1e+300 s, more than the 1000000000 s a run can last"},
      {head + R"("cycles":[{"cycle":1,"outcome":"reset","boot_time_s":9.3e15}],)" + summary + "}",
       "more than the 1000000000 s a run can last"},
      {head + R"("limits":{"hang_timeout_s":1e12},"cycles":[],)" + summary + "}", "more than the 1000000000 s"},
      // Bounded by what it holds: a text, the nesting and the values kept.
      {head + R"("meta":{"k":")" + std::string(2 << 20, 'x') + R"("},"cycles":[],)" + summary + "}",
       "a text or number in the report is longer than the 1 MiB one may be"},
      {head + R"("x":)" + std::string(40, '[') + std::string(40, ']') + R"(,"cycles":[],)" + summary + "}",
       "nests deeper than the 32 levels"},
      {head + R"("x":[)" + many_nulls + R"(null],"cycles":[],)" + summary + "}",
       "holds more than the 1048576 values a report may, besides its cycles"},
      {head + R"("cycles":[1 2],)" + summary + "}", "not valid JSON"},
      // The firmware's figures, when a cycle has them.
      {head + R"("cycles":[{"cycle":1,"outcome":"reset","boot_time_s":1,"firmware_boot":7}],)" + summary + "}",
       "cycle 1's firmware figures are not an object"},
      {head +
           R"("cycles":[{"cycle":1,"outcome":"reset","boot_time_s":1,"firmware_boot":{"source":"tsc",)"
           R"("application_ms":"fast","flags":[]}}],)" +
           summary + "}",
       "cycle 1's firmware application_ms is not a number of milliseconds"},
      {head +
           R"("cycles":[{"cycle":1,"outcome":"reset","boot_time_s":1,"firmware_boot":{"source":"tsc",)"
           R"("flags":"none"}}],)" +
           summary + "}",
       "cycle 1's firmware flags are not a list"},
      {head + R"("cycles":[{"cycle":1,"outcome":"reset","boot_time_s":1,"firmware_boot":{"flags":[]}}],)" + summary +
           "}",
       "cycle 1's firmware figures has no \"source\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    RunRecord run;
    std::string error;
    EXPECT_FALSE(Read(row.text, run, error));
    EXPECT_NE(error.find(row.message), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace cycle_monitor
