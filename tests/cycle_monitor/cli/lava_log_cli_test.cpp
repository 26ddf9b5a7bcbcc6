// cycle-monitor on LAVA job logs: real logs of the QEMU job as lava-server
// keeps them and as lava-run prints them, small made-up logs for a hang and a
// stop that failed, and logs that are not LAVA logs at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cycle_monitor/cli/run_program.h"

namespace cycle_monitor_test {
namespace {

using nlohmann::json;

const std::string kData = CYCLE_MONITOR_DATA;

// The whole countdown, as the reports list a cycle's prompts.
const json kWholeCountdown = json::array({5, 4, 3, 2, 1});

// One record as lava-server keeps it, at `seconds` after 10:00:00.
std::string Record(double seconds, const std::string& lvl, const std::string& msg) {
  const int whole = static_cast<int>(seconds);
  char dt[40];
  std::snprintf(dt, sizeof dt, "2026-12-15T%02d:%02d:%09.6f", 10 + whole / 3600, whole / 60 % 60,
                seconds - 60 * (whole / 60));
  return std::string("- {\"dt\": \"") + dt + "\", \"lvl\": \"" + lvl + "\", \"msg\": " + msg + "}\n";
}

std::string Prompt(double at, int seconds) {
  return Record(at, "target", "\"Press ESC in " + std::to_string(seconds) + " second to terminal stress...\"");
}

// QEMU started at 1 s, the first countdown from 4 s.
std::string JobStart() {
  return Record(0, "info", "\"lava-dispatcher, installed at version: 2023.01\"") +
         Record(1, "debug", "\"end: 2.1.1 execute-qemu (duration 00:00:00) [common]\"") +
         Record(3.9, "target", "\"BdsDxe: loading Boot0002 \\\\\\\"UEFI Misc Device\\\\\\\" from PciRoot(0x0)\"");
}

// LAVA's result of the whole job, the log's last record.
std::string JobResult(double at, const std::string& result, const std::string& error = "") {
  return Record(at, "results",
                "{\"case\": \"job\", \"definition\": \"lava\", " + error + "\"result\": \"" + result + "\"}");
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Real jobs of `cycles` cycles then ESC: every cycle with a boot time, the
// last one stopped, and the run dated and named as its job.
TEST(CliLavaLogTest, RealJobLogsGiveEveryCycleWithItsBootTime) {
  const struct {
    const char* log;
    int cycles;
    const char* started_at;
  } rows[] = {
      {"lava-server-qemu-3-cycles.yaml", 3, "2026-12-15T17:22:17Z"},
      {"lava-run-qemu-2-cycles.log", 2, "2026-12-15T17:05:14Z"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.log);
    TempDir dir;
    const auto result = RunProgram(
        {CYCLE_MONITOR, "--lava-log", kData + "/" + row.log, "--name", "qemu-ovmf-01", "--json", dir.path() + "/r.json",
         "--csv", dir.path() + "/r.csv", "--junit", dir.path() + "/r.xml", "--html", dir.path() + "/r.html"},
        dir.path());
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    const json report = json::parse(ReadFile(dir.path() + "/r.json"));
    ASSERT_EQ(report["cycles"].size(), row.cycles + 1u);
    for (const json& cycle : report["cycles"]) {
      SCOPED_TRACE(cycle.dump());
      const bool last = cycle["cycle"] == row.cycles + 1;
      EXPECT_EQ(cycle["outcome"], last ? "stopped" : "reset");
      if (!last) EXPECT_EQ(cycle["prompts"], kWholeCountdown);
      // QEMU without KVM on a busy machine: seconds, not milliseconds nor minutes.
      ASSERT_TRUE(cycle["boot_time_s"].is_number());
      EXPECT_GT(cycle["boot_time_s"].get<double>(), 1.0);
      EXPECT_LT(cycle["boot_time_s"].get<double>(), 60.0);
    }
    EXPECT_EQ(report["summary"]["resets"], row.cycles);
    EXPECT_EQ(report["summary"]["boot_time_s"]["count"], row.cycles + 1);
    EXPECT_EQ(report["summary"]["stop"], json({{"requested", true}, {"attempted", true}, {"confirmed", true}}));
    EXPECT_EQ(report["started_at"], row.started_at);
    EXPECT_EQ(report["name"], "qemu-ovmf-01");
    EXPECT_EQ(report["console"]["kind"], "lava-log");
    EXPECT_NE(ReadFile(dir.path() + "/r.csv").find("qemu-ovmf-01"), std::string::npos);
    const std::string junit = ReadFile(dir.path() + "/r.xml");
    EXPECT_NE(junit.find("name=\"cycle " + std::to_string(row.cycles + 1) + "\""), std::string::npos) << junit;
    EXPECT_NE(junit.find("<testcase classname=\"reboot-cycle qemu-ovmf-01\" name=\"stop\"></testcase>"),
              std::string::npos)
        << junit;
    EXPECT_NE(ReadFile(dir.path() + "/r.html").find("lava-log " + kData + "/" + row.log), std::string::npos);
  }
}

// Straight from lavacli through a pipe: "-" reads standard input.
TEST(CliLavaLogTest, ALogOnStandardInputIsReadAlike) {
  TempDir dir;
  const auto result = RunProgram(
      {"/bin/sh", "-c",
       std::string(CYCLE_MONITOR) + " --lava-log - --json r.json < '" + kData + "/lava-server-qemu-3-cycles.yaml'"},
      dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  const json report = json::parse(ReadFile(dir.path() + "/r.json"));
  EXPECT_EQ(report["cycles"].size(), 4u);
  EXPECT_EQ(report["summary"]["stop"]["confirmed"], true);
  const auto empty =
      RunProgram({"/bin/sh", "-c", std::string(CYCLE_MONITOR) + " --lava-log - < /dev/null"}, dir.path());
  EXPECT_EQ(empty.exit_status, 2);
  EXPECT_EQ(empty.err, "cycle-monitor: cannot read the LAVA log on standard input: no records: not a LAVA job log\n");
}

// The console log kept with --log-dir holds the lab's marks: replayed, it
// gives the very cycles the LAVA log gave.
TEST(CliLavaLogTest, TheConsoleLogItKeepsReplaysToTheSameCycles) {
  TempDir dir;
  const auto lava = RunProgram({CYCLE_MONITOR, "--lava-log", kData + "/lava-server-qemu-3-cycles.yaml", "--log-dir",
                                dir.path() + "/logs", "--json", dir.path() + "/lava.json"},
                               dir.path());
  ASSERT_EQ(lava.exit_status, 0) << lava.err;
  const std::string console_log = ReadFile(dir.path() + "/logs/console.log");
  for (const char* mark : {"]#power-on\n", "]#esc\n", "]#stop-seen\n"}) {
    EXPECT_NE(console_log.find(mark), std::string::npos) << mark;
  }
  const auto replay = RunProgram(
      {CYCLE_MONITOR, "--replay", dir.path() + "/logs/console.log", "--json", dir.path() + "/replay.json"}, dir.path());
  EXPECT_EQ(replay.exit_status, 0) << replay.err;
  const json from_lava = json::parse(ReadFile(dir.path() + "/lava.json"));
  const json from_replay = json::parse(ReadFile(dir.path() + "/replay.json"));
  EXPECT_EQ(from_replay["cycles"], from_lava["cycles"]);
  EXPECT_EQ(from_replay["summary"]["stop"], from_lava["summary"]["stop"]);
  EXPECT_EQ(from_replay["started_at"], from_lava["started_at"]);
}

// The machine stops counting down in cycle 2; LAVA's monitor waits, times
// out minutes later and the job ends: the dispatcher's lines carry the
// clock, so the hang is found, and the run fails.
TEST(CliLavaLogTest, ASilenceTheDispatcherWaitedOutIsAHang) {
  TempDir dir;
  std::string log = JobStart();
  for (int s = 5; s >= 1; --s) log += Prompt(4 + (5 - s), s);
  log += Record(12, "target", "\"BdsDxe: loading Boot0002 \\\\\\\"UEFI Misc Device\\\\\\\" from PciRoot(0x0)\"");
  log += Prompt(12.1, 5) + Prompt(13.1, 4);
  log += Record(313, "error", "\"lava-test-monitor timed out after 300 seconds\"");
  log += Record(314, "info", "\"Job finished correctly\"");
  Write(dir.path() + "/job.yaml", log);
  const auto result =
      RunProgram({CYCLE_MONITOR, "--lava-log", dir.path() + "/job.yaml", "--json", dir.path() + "/r.json"}, dir.path());
  EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
  const json report = json::parse(ReadFile(dir.path() + "/r.json"));
  ASSERT_EQ(report["cycles"].size(), 2u);
  EXPECT_EQ(report["cycles"][0]["outcome"], "reset");
  EXPECT_DOUBLE_EQ(report["cycles"][0]["boot_time_s"].get<double>(), 3.0);  // from QEMU's start
  EXPECT_EQ(report["cycles"][1]["outcome"], "hang");
  EXPECT_EQ(report["cycles"][1]["reason"], "prompt 3 overdue: nothing for 10 s after prompt 4");
  EXPECT_EQ(report["summary"]["passed"], false);
}

// ESC typed, but the job's check of the stop failed and the job ended at
// once: nothing confirms the stop, so the run fails; a stop that no ESC
// asked for is not required.
TEST(CliLavaLogTest, AStopTheJobCouldNotConfirmFailsTheRun) {
  TempDir dir;
  std::string log = JobStart() + Prompt(4, 5);
  log += Record(4.1, "input", "\"\\e\\n\"");
  log += Record(5, "results", "{\"case\": \"esc\", \"definition\": \"0_stop\", \"result\": \"fail\"}");
  log += Record(5.1, "info", "\"Job finished correctly\"");
  // Fetched with lavacli an hour later: its note is dated then, and is no quiet hour.
  log += Record(3600, "info", "\"[lavacli] Failure comment: the stop line did not come\"");
  Write(dir.path() + "/job.yaml", log);
  const auto failed = RunProgram({CYCLE_MONITOR, "--lava-log", dir.path() + "/job.yaml"}, dir.path());
  EXPECT_EQ(failed.exit_status, 1) << failed.out << failed.err;
  EXPECT_NE(failed.out.find("stop: NOT confirmed"), std::string::npos) << failed.out;

  std::string no_esc_log = JobStart();
  for (int s = 5; s >= 1; --s) no_esc_log += Prompt(4 + (5 - s), s);
  no_esc_log += Record(12, "target", "\"BdsDxe: loading Boot0002 \\\\\\\"UEFI Misc Device\\\\\\\" from PciRoot(0x0)\"");
  no_esc_log += Prompt(12.1, 5) + Record(13, "info", "\"Job finished correctly\"") + JobResult(13.1, "pass");
  Write(dir.path() + "/no-esc.yaml", no_esc_log);
  const auto no_esc = RunProgram({CYCLE_MONITOR, "--lava-log", dir.path() + "/no-esc.yaml"}, dir.path());
  EXPECT_EQ(no_esc.exit_status, 0) << no_esc.out << no_esc.err;
  EXPECT_NE(no_esc.out.find("cycle 2 was still running at the end"), std::string::npos) << no_esc.out;
}

// A job that LAVA cancelled, failed or did not finish never passes, and the
// run says what LAVA said; a stop step that passed while the console went
// on counting down confirms nothing. Each log holds one whole cycle.
TEST(CliLavaLogTest, OnlyAJobThatPassedAndAStopTheConsoleShowsPass) {
  std::string one_cycle = JobStart();
  for (int s = 5; s >= 1; --s) one_cycle += Prompt(4 + (5 - s), s);
  one_cycle += Record(9.5, "target", "\"BdsDxe: loading Boot0002\"");
  one_cycle += Prompt(12, 5);
  std::string stopped = one_cycle + Record(12.1, "input", "\"\\e\\n\"") + Record(13, "target", "\"Shell>\"") +
                        Record(14, "results", "{\"case\": \"esc\", \"definition\": \"0_stop\", \"result\": \"pass\"}");
  std::string ignored = one_cycle + Record(12.1, "input", "\"\\e\\n\"");
  for (int s = 4; s >= 1; --s) ignored += Prompt(13 + (4 - s), s);
  ignored += Record(17.5, "target", "\"BdsDxe: loading Boot0002\"");
  ignored += Record(18, "results", "{\"case\": \"esc\", \"definition\": \"0_stop\", \"result\": \"pass\"}");
  const struct {
    const char* name;
    std::string log;
    int exit_status;
    const char* end;
    const char* cycle_2 = "";  // its outcome, when the row is about it
  } rows[] = {
      {"passed", stopped + JobResult(15, "pass"), 0, "stop confirmed"},
      {"cancelled in cycle 2",
       one_cycle + Prompt(13, 4) +
           JobResult(13.5, "fail", "\"error_msg\": \"Job canceled\", \"error_type\": \"Canceled\", "),
       1, "end of the log; the LAVA job did not pass: its result is 'fail' (Canceled: Job canceled)"},
      {"stopped, then failed", stopped + JobResult(15, "fail"), 1,
       "stop confirmed; the LAVA job did not pass: its result is 'fail'"},
      {"cut short", stopped, 1, "stop confirmed; the LAVA job did not finish: its log has no result of the job"},
      {"ESC ignored, the stop step passed", ignored + Prompt(24, 5) + JobResult(25, "pass"), 1, "end of the log",
       "anomaly"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    Write(dir.path() + "/job.yaml", row.log);
    const auto result = RunProgram(
        {CYCLE_MONITOR, "--lava-log", dir.path() + "/job.yaml", "--json", dir.path() + "/r.json"}, dir.path());
    EXPECT_EQ(result.exit_status, row.exit_status) << result.out << result.err;
    const json report = json::parse(ReadFile(dir.path() + "/r.json"));
    EXPECT_EQ(report["summary"]["end"], row.end);
    EXPECT_EQ(report["summary"]["passed"], row.exit_status == 0);
    if (*row.cycle_2) {
      ASSERT_GE(report["cycles"].size(), 2u);
      EXPECT_EQ(report["cycles"][1]["outcome"], row.cycle_2);
      EXPECT_EQ(report["summary"]["stop"]["confirmed"], false);
    }
  }
}

// What is not a LAVA job's log is refused in one line, before any report is
// written.
TEST(CliLavaLogTest, WhatIsNotALavaLogIsRefusedInOneLine) {
  TempDir dir;
  Write(dir.path() + "/broken.yaml", JobStart() + "- {\"dt\": \"2026-12-15T10:00:05\", \"lvl\": \"target\", \"msg\n");
  Write(dir.path() + "/console.log", "[     1.000] Press ESC in 5 second to terminal stress...\n");
  const struct {
    std::string log;
    std::string message;
  } rows[] = {
      {dir.path() + "/broken.yaml", "cannot read the LAVA log " + dir.path() + "/broken.yaml: line 4: not YAML ("},
      {dir.path() + "/console.log", "line 1: not a record of a LAVA job log ({dt, lvl, msg})"},
      {"/dev/null", "cannot read the LAVA log /dev/null: no records: not a LAVA job log"},
      {dir.path() + "/missing.yaml", "No such file or directory"},
      {dir.path(), "not a file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.log);
    const auto result =
        RunProgram({CYCLE_MONITOR, "--lava-log", row.log, "--json", dir.path() + "/r.json"}, dir.path());
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err.rfind("cycle-monitor: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/r.json"));
  }
}

// The job's definition, as submitted, beside its log: the cycles its
// metadata asked for, the job's number (from the dispatcher's folder of the
// job, named in the log) and its other metadata (the firmware) in every
// report; the command line's --meta wins. Without the definition the log
// still gives the job's number.
TEST(CliLavaLogTest, TheJobGivesTheCyclesAskedItsNumberAndItsFirmware) {
  TempDir dir;
  const auto job = [&](int cycles) {
    const std::string path = dir.path() + "/job-" + std::to_string(cycles) + ".yaml";
    Write(path,
          "device_type: qemu\njob_name: reboot-stress\nmetadata:\n  reboot-stress.cycles: " + std::to_string(cycles) +
              "\n  firmware: 1.4.2\n  'not a key': x\n  nested: {a: b}\nactions:\n- boot: {method: qemu}\n");
    return path;
  };
  const struct {
    const char* log;
    int cycles;
    bool with_job;
    const char* meta_given;  // --meta, or none
  } rows[] = {
      {"lava-server-qemu-3-cycles.yaml", 3, true, nullptr},
      {"lava-run-qemu-2-cycles.log", 2, true, nullptr},
      {"lava-run-qemu-2-cycles.log", 2, true, "firmware=2.0.0"},
      {"lava-run-qemu-2-cycles.log", 2, false, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.log) + (row.with_job ? " with its job" : "") + (row.meta_given ? " --meta" : ""));
    std::vector<std::string> command = {
        CYCLE_MONITOR, "--lava-log", kData + "/" + row.log, "--json", "r.json", "--html", "r.html", "--csv", "r.csv"};
    if (row.with_job) command.insert(command.end(), {"--lava-job", job(row.cycles)});
    if (row.meta_given) command.insert(command.end(), {"--meta", row.meta_given});
    std::filesystem::remove(dir.path() + "/r.json");
    std::filesystem::remove(dir.path() + "/r.html");
    std::filesystem::remove(dir.path() + "/r.csv");
    const auto result = RunProgram(command, dir.path());
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    const json report = json::parse(ReadFile(dir.path() + "/r.json"));
    const std::string firmware = row.meta_given ? "2.0.0" : "1.4.2";
    json meta = {{"lava_job", "1"}};
    if (row.with_job || row.meta_given) meta["firmware"] = firmware;
    EXPECT_EQ(report["meta"], meta);
    const json asked = row.with_job ? json(row.cycles) : json();
    EXPECT_EQ(report["cycles_wanted"], asked);
    EXPECT_EQ(report["limits"]["cycles"], asked);
    const std::string html = ReadFile(dir.path() + "/r.html");
    const std::string asked_fact =
        "<tr><th>cycles asked</th><td>" + (row.with_job ? std::to_string(row.cycles) : "until stopped") + "</td></tr>";
    EXPECT_NE(html.find(asked_fact), std::string::npos) << asked_fact;
    EXPECT_NE(html.find("<tr><th>lava_job</th><td>1</td></tr>"), std::string::npos);
    EXPECT_NE(ReadFile(dir.path() + "/r.csv").find("lava_job"), std::string::npos);
    const std::string notice =
        row.with_job ? "LAVA job 1: " + std::to_string(row.cycles) + " cycles asked, firmware 1.4.2\n" : "LAVA job 1\n";
    EXPECT_EQ(result.out.rfind(notice, 0), 0u) << result.out;
  }
}

// A job that cannot be read, or given without a LAVA log, is refused in one
// line before any report is written.
TEST(CliLavaLogTest, AJobThatCannotBeReadIsRefusedInOneLine) {
  TempDir dir;
  Write(dir.path() + "/broken.yaml", "actions: [\n");
  Write(dir.path() + "/list.yaml", "- actions\n");
  Write(dir.path() + "/words.yaml", "metadata: {reboot-stress.cycles: two}\nactions: []\n");
  Write(dir.path() + "/flat.yaml", "metadata: [firmware]\nactions: []\n");
  const std::string log = kData + "/lava-run-qemu-2-cycles.log";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } rows[] = {
      {{"--lava-log", log, "--lava-job", dir.path() + "/broken.yaml"}, "/broken.yaml: not YAML ("},
      {{"--lava-log", log, "--lava-job", dir.path() + "/list.yaml"},
       "/list.yaml: not a LAVA job definition (a mapping with actions)"},
      {{"--lava-log", log, "--lava-job", dir.path() + "/words.yaml"},
       "metadata reboot-stress.cycles is not a whole number: 'two'"},
      {{"--lava-log", log, "--lava-job", dir.path() + "/flat.yaml"}, "its metadata is not a mapping"},
      {{"--lava-log", log, "--lava-job", dir.path() + "/missing.yaml"}, "No such file or directory"},
      {{"--lava-log", log, "--lava-job", dir.path()}, "not a file"},
      {{"--replay", log, "--lava-job", dir.path() + "/words.yaml"}, "--lava-job applies to --lava-log only"},
      {{"--lava-log", log, "--lava-job", dir.path() + "/r.json"}, "refusing to overwrite the LAVA job"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    std::vector<std::string> command = {CYCLE_MONITOR};
    command.insert(command.end(), row.args.begin(), row.args.end());
    command.insert(command.end(), {"--json", dir.path() + "/r.json"});
    const auto result = RunProgram(command, dir.path());
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err.rfind("cycle-monitor: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/r.json"));
  }
}

}  // namespace
}  // namespace cycle_monitor_test
