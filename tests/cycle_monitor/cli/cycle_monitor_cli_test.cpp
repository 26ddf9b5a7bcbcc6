// The cycle-monitor program as an operator runs it: replayed logs, a console
// served over TCP by a local fake machine, and setup errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/countdown_contract.h"
#include "tests/countdown_prompt.h"
#include "tests/cycle_monitor/cli/fake_console_server.h"
#include "tests/cycle_monitor/cli/run_program.h"

namespace cycle_monitor_test {
namespace {

using countdown_test::PromptLine;
using countdown_test::PromptText;
using countdown_test::WholeCountdown;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string kBoot = "\x1b[2J\x1b[01;01HBdsDxe: starting Boot0001 \"UEFI Misc Device\"\r\n";

// `lines` at the given times, in the monitor's own timestamped form; a line
// beginning with '#' is written as a mark of the monitor's.
std::string TimedText(const std::vector<std::pair<double, std::string>>& lines) {
  std::string text;
  for (const auto& [time, line] : lines) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, line.starts_with('#') ? "[%10.3f]" : "[%10.3f] ", time);
    text += prefix + line;
  }
  return text;
}

// A log in the monitor's own timestamped form: `lines` at the given times.
void WriteTimedLog(const std::string& path, const std::vector<std::pair<double, std::string>>& lines) {
  std::ofstream(path, std::ios::binary) << TimedText(lines);
}

// The first line of a live run's console log, as a monitor on a serial line writes it.
const std::string kLogHeader =
    "[     0.000]#monitor 1.0.0 boot_seen_from_start=0 resets_reported=0 join_mid_countdown=1 hang_timeout=120 "
    "stop_timeout=10 stop_requested=0 recovery=0\n";

// What a run left in `dir` besides the output RunProgram collects there.
std::vector<std::string> LeftIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name != "program.out" && name != "program.err") names.push_back(name);
  }
  return names;
}

void AddCountdown(std::vector<std::pair<double, std::string>>& lines, double at,
                  std::vector<int> prompts = WholeCountdown()) {
  lines.push_back({at - 0.3, kBoot});
  for (int s : prompts) lines.push_back({at++, PromptLine(s)});
}

// A timed log of three countdowns, the second missing prompt 3: cycle 2 is an anomaly.
void WriteLogWithAnAnomaly(const std::string& path) {
  std::vector<std::pair<double, std::string>> lines;
  AddCountdown(lines, 5);
  AddCountdown(lines, 15, {5, 4, 2, 1});
  AddCountdown(lines, 25);
  WriteTimedLog(path, lines);
}

TEST(CliReplayTest, TimedLogGivesBootTimesAndFindsTheAnomaly) {
  TempDir dir;
  std::vector<std::pair<double, std::string>> lines;
  AddCountdown(lines, 5);
  AddCountdown(lines, 15, {5, 4, 2, 1});
  AddCountdown(lines, 25);
  AddCountdown(lines, 35);
  WriteTimedLog(dir.path() + "/console.log", lines);
  const auto result = RunProgram({CYCLE_MONITOR, "--replay", dir.path() + "/console.log", "--csv",
                                  dir.path() + "/r.csv", "--log-dir", dir.path() + "/logs"},
                                 dir.path());
  EXPECT_EQ(result.exit_status, 1) << result.err;
  EXPECT_NE(result.out.find("cycle 2: anomaly, boot 5.000 s, prompts 5 4 2 1 (missing prompt 3)"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("summary: 3 cycles, 2 resets, 0 stopped, 0 hangs, 1 anomaly\n"), std::string::npos);
  EXPECT_NE(result.out.find("cycle 4 was still running at the end"), std::string::npos);
  const std::string csv = ReadFile(dir.path() + "/r.csv");
  EXPECT_NE(csv.find("\n2,anomaly,5.000,5 4 2 1,missing prompt 3,"), std::string::npos) << csv;
  // The failed cycle's own log, replayable in its turn.
  const std::string cycle_log = ReadFile(dir.path() + "/logs/cycle-000002-anomaly.log");
  EXPECT_NE(cycle_log.find("] " + PromptText(2)), std::string::npos);
  EXPECT_EQ(cycle_log.find("] " + PromptText(3)), std::string::npos);
}

// A boot over --max-boot-time, through a replay: the run goes on, keeps the
// slow cycle's log, says how strong its evidence is, and fails at the end.
TEST(CliReplayTest, ASlowBootFailsTheRunAtTheEnd) {
  TempDir dir;
  std::vector<std::pair<double, std::string>> lines;
  for (double at : {5.0, 15.0, 40.0, 50.0}) AddCountdown(lines, at);  // cycle 3 boots for 20 s
  WriteTimedLog(dir.path() + "/console.log", lines);
  const auto result = RunProgram({CYCLE_MONITOR, "--replay", dir.path() + "/console.log", "--max-boot-time", "10",
                                  "--log-dir", dir.path() + "/logs", "--junit", dir.path() + "/r.xml"},
                                 dir.path());
  EXPECT_EQ(result.exit_status, 1) << result.err;
  EXPECT_NE(
      result.out.find(
          "cycle 3: slow-boot, boot 20.000 s, prompts 5 4 3 2 1 (boot took 20.000 s by the console, more than the "
          "10 s allowed)\n"),
      std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("summary: 3 cycles, 2 resets, 0 stopped, 0 hangs, 0 anomalies, 1 slow boot\n"),
            std::string::npos);
  EXPECT_NE(result.out.find("boot time: median 12.500 s, p95 19.250 s, p99 19.850 s, min 5.000 s, mean 12.500 s, "
                            "max 20.000 s, stddev 10.607 s (2 boots timed)\n"),
            std::string::npos);
  EXPECT_NE(result.out.find("failure rate: 1 of 3 cycles, at most 86.47 % (95 % confidence)\n"), std::string::npos);
  EXPECT_NE(result.out.find("end: end of the log (FAILED)"), std::string::npos);
  EXPECT_NE(ReadFile(dir.path() + "/logs/cycle-000003-slow-boot.log").find("] Press ESC in 5 second"),
            std::string::npos);
  EXPECT_NE(ReadFile(dir.path() + "/r.xml").find("<failure type=\"slow-boot\""), std::string::npos);
}

// The machine's timing lines on a replayed console: each cycle shows its
// figures, the summary their spread and the flagged ones, and --max-boot-time
// holds each cycle to the firmware's figure where it is usable: cycle 3's
// console boot of 20 s passes on its firmware's 8 s; cycle 2's figure, longer
// than the boot the console saw, is flagged and its console boot taken.
TEST(CliReplayTest, TheFirmwaresTimingLinesGoIntoEveryReport) {
  TempDir dir;
  const auto timing = [](std::string source, std::string fpdt, std::string start_image, std::string since) {
    return "reboot-stress: firmware boot source=" + source + " fpdt=" + fpdt +
           " reset-end=" + (source == "fpdt" ? "1500000" : "0") + " load-image=0 start-image=" + start_image +
           " flags=none tsc-hz=2000000000 since-reset=" + since + "\r\n";
  };
  std::vector<std::pair<double, std::string>> lines;
  const std::string firmware[] = {timing("tsc", "no-fpdt", "0", "4500000000"),
                                  timing("fpdt", "ok", "11000000000", "11000000000"),
                                  timing("tsc", "no-fpdt", "0", "8000000000"), ""};
  const double starts[] = {5, 15, 40, 50};
  for (std::size_t i = 0; i < 4; ++i) {
    AddCountdown(lines, starts[i]);
    if (!firmware[i].empty()) lines.insert(lines.end() - 5, {starts[i] - 0.2, firmware[i]});
  }
  WriteTimedLog(dir.path() + "/console.log", lines);
  const auto result = RunProgram({CYCLE_MONITOR, "--replay", dir.path() + "/console.log", "--max-boot-time", "10",
                                  "--json", dir.path() + "/r.json", "--html", dir.path() + "/r.html"},
                                 dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("cycle 3: reset, boot 20.000 s, prompts 5 4 3 2 1, firmware tsc: to the application "
                            "8000.000 ms\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("firmware boot to the application: median 6250.000 ms, p95 7825.000 ms, p99 7965.000 ms, "
                            "min 4500.000 ms, mean 6250.000 ms, max 8000.000 ms, stddev 2474.874 ms (2 cycles)\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("firmware boot figures flagged, left out: 1 of 3 cycles (longer-than-cycle 1)\n"),
            std::string::npos)
      << result.out;
  const json report = json::parse(ReadFile(dir.path() + "/r.json"));
  std::vector<std::string> limited_by, outcomes;
  for (const json& cycle : report["cycles"]) {
    limited_by.push_back(cycle["boot_limit_by"]);
    outcomes.push_back(cycle["outcome"]);
  }
  EXPECT_EQ(limited_by, (std::vector<std::string>{"firmware", "console", "firmware"}));
  EXPECT_EQ(outcomes, (std::vector<std::string>{"reset", "reset", "reset"}));
  EXPECT_EQ(report["cycles"][1]["firmware_boot"]["flags"], json::array({"longer-than-cycle"}));
  EXPECT_EQ(report["cycles"][1]["firmware_boot"]["reset_end_ms"], 1.5);
  EXPECT_EQ(report["summary"]["firmware_boot"]["flagged"], 1);
  const std::string page = ReadFile(dir.path() + "/r.html");
  EXPECT_NE(page.find("<section id=\"firmware-boot\">"), std::string::npos);
  EXPECT_NE(page.find("<tr><td>2</td><td>fpdt: to reset end 1.500 ms, to the loader 0.000 ms, to the application "
                      "11000.000 ms</td><td>longer-than-cycle</td></tr>"),
            std::string::npos);
}

// The log of a run whose slow boots went to the recovery command replays as
// that run went: the slow cycle ends at its first prompt, the rest of its
// countdown is not a cycle, and counting resumes after the recovery's mark.
// The reports give the live run's start and name from the header.
TEST(CliReplayTest, ASlowBootRecoveredReplaysAsTheLiveRunWent) {
  TempDir dir;
  std::vector<std::pair<double, std::string>> lines = {
      {0,
       "#monitor 1.0.0 boot_seen_from_start=1 resets_reported=0 join_mid_countdown=0 hang_timeout=60 "
       "stop_timeout=8 stop_requested=0 recovery=1 max_boot_time=10 recover_slow_boot=1 "
       "started_at=2026-12-15T16:00:00Z name=board%2007 meta.firmware=1.4%20rc2 some_future_key=1\n"}};
  AddCountdown(lines, 5);
  AddCountdown(lines, 30);  // boot 20 s: slow
  lines.push_back({36, "#recovered exited with status 0\n"});
  AddCountdown(lines, 45);
  AddCountdown(lines, 60);
  WriteTimedLog(dir.path() + "/console.log", lines);
  const auto result = RunProgram(
      {CYCLE_MONITOR, "--replay", dir.path() + "/console.log", "--json", dir.path() + "/r.json", "--meta", "lab=north"},
      dir.path());
  EXPECT_EQ(result.exit_status, 1) << result.err;
  const json report = json::parse(ReadFile(dir.path() + "/r.json"));
  std::vector<std::string> outcomes;
  for (const json& cycle : report["cycles"]) outcomes.push_back(cycle["outcome"]);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"reset", "slow-boot", "reset"})) << result.out;
  EXPECT_EQ(report["cycles"][1]["prompts"], json({5}));
  EXPECT_EQ(report["started_at"], "2026-12-15T16:00:00Z");
  EXPECT_EQ(report["name"], "board 07");
  EXPECT_EQ(report["meta"], json({{"firmware", "1.4 rc2"}, {"lab", "north"}}));
  EXPECT_EQ(report["limits"]["max_boot_time_s"], 10);
  EXPECT_EQ(report["limits"]["hang_timeout_s"], 60);
  EXPECT_EQ(report["console"]["kind"], "replay");
  EXPECT_EQ(report["summary"]["slow_boots"], 1);
  EXPECT_EQ(report["summary"]["end"], "end of the log");
}

TEST(CliReplayTest, CountsOfOneReadInTheSingular) {
  // The first cycle's boot began before the log did, so it is not timed.
  const struct {
    int countdowns;
    const char* summary;
    const char* boot_time;
  } rows[] = {
      {2, "summary: 1 cycle, 1 reset, 0 stopped, 0 hangs, 0 anomalies\n", "boot time: not measured\n"},
      {3, "summary: 2 cycles, 2 resets, 0 stopped, 0 hangs, 0 anomalies\n", " (1 boot timed)\n"},
  };
  for (const auto& row : rows) {
    TempDir dir;
    std::vector<std::pair<double, std::string>> lines;
    for (int i = 0; i < row.countdowns; ++i) AddCountdown(lines, 5 + 10 * i);
    WriteTimedLog(dir.path() + "/console.log", lines);
    const auto result = RunProgram({CYCLE_MONITOR, "--replay", dir.path() + "/console.log"}, dir.path());
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_NE(result.out.find(row.summary), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(row.boot_time), std::string::npos) << result.out;
  }
}

// Replays a timed log in which cycle 1 hangs (the next countdown comes
// minutes late) without --log-dir, from an empty working directory, which
// it must leave empty.
ProgramResult ReplayAHang(const TempDir& dir, const std::vector<std::string>& more_args) {
  std::vector<std::pair<double, std::string>> lines;
  AddCountdown(lines, 5);
  AddCountdown(lines, 500);
  WriteTimedLog(dir.path() + "/console.log", lines);
  fs::create_directories(dir.path() + "/work");
  std::vector<std::string> args = {CYCLE_MONITOR, "--replay", dir.path() + "/console.log", "--hang-timeout", "60"};
  args.insert(args.end(), more_args.begin(), more_args.end());
  ProgramResult result = RunProgram(args, dir.path() + "/work");
  EXPECT_EQ(result.exit_status, 1) << result.err;
  EXPECT_EQ(LeftIn(dir.path() + "/work"), std::vector<std::string>{});
  return result;
}

// The hung cycle's console is kept where the run's line says.
void ExpectHangLogIn(const ProgramResult& result, const std::string& hang_log) {
  EXPECT_NE(result.out.find("console log of cycle 1 saved in " + hang_log + "\n"), std::string::npos) << result.out;
  EXPECT_NE(ReadFile(hang_log).find("] " + PromptText(1)), std::string::npos);
}

TEST(CliReplayTest, GapInATimedLogIsAHang) {
  TempDir dir;
  fs::create_directories(dir.path() + "/reports");
  const auto result = ReplayAHang(dir, {"--json", dir.path() + "/reports/r.json"});
  const json report = json::parse(ReadFile(dir.path() + "/reports/r.json"));
  ASSERT_EQ(report["cycles"].size(), 1u);
  EXPECT_EQ(report["cycles"][0]["outcome"], "hang");
  EXPECT_EQ(report["cycles"][0]["reason"], "no prompt and no sign of a reset within 60 s after the countdown");
  // Even without --log-dir the hung cycle's console is kept: beside the report.
  ExpectHangLogIn(result, dir.path() + "/reports/cycle-000001-hang.log");
}

// Without --log-dir and without a report, a hang's log goes in a new folder
// under $TMPDIR, and a line names it.
TEST(CliReplayTest, AHangWithNowhereToGoIsKeptInANewTemporaryFolder) {
  TempDir dir;
  fs::create_directories(dir.path() + "/tmp");
  const char* const saved_tmpdir = std::getenv("TMPDIR");
  const std::string tmpdir_before = saved_tmpdir ? saved_tmpdir : "";
  setenv("TMPDIR", (dir.path() + "/tmp").c_str(), 1);
  const auto result = ReplayAHang(dir, {});
  if (saved_tmpdir) {
    setenv("TMPDIR", tmpdir_before.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(dir.path() + "/tmp")) {
    if (entry.path().filename().string().rfind("cycle-monitor-logs.", 0) == 0) folders.push_back(entry.path());
  }
  ASSERT_EQ(folders.size(), 1u);
  ExpectHangLogIn(result, (folders[0] / "cycle-000001-hang.log").string());
}

TEST(CliReplayTest, PlainCaptureIsCountedWithoutTimes) {
  TempDir dir;
  std::string capture;
  for (int cycle = 0; cycle < 3; ++cycle) {
    capture += kBoot;
    for (int s : WholeCountdown()) capture += PromptLine(s);
  }
  std::ofstream(dir.path() + "/capture.txt", std::ios::binary) << capture;
  const auto result = RunProgram(
      {CYCLE_MONITOR, "--replay", dir.path() + "/capture.txt", "--json", dir.path() + "/r.json"}, dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_NE(result.out.find("the log has no times"), std::string::npos);
  const json report = json::parse(ReadFile(dir.path() + "/r.json"));
  ASSERT_EQ(report["cycles"].size(), 2u);
  EXPECT_TRUE(report["cycles"][1]["boot_time_s"].is_null());
  EXPECT_EQ(report["summary"]["passed"], true);
}

TEST(CliSetupTest, SetupErrorsExitTwoWithOneLine) {
  TempDir dir;
  const std::string empty = dir.path() + "/empty.img";
  std::ofstream(empty).close();
  const struct {
    std::vector<std::string> args;
    const char* message;
  } rows[] = {
      {{"--replay", dir.path() + "/missing.log"}, "cannot read the log"},
      {{"--qemu", dir.path() + "/missing.img"}, "cannot read the disk image"},
      {{"--qemu", empty}, "it is empty"},
      {{"--qemu", "/etc/hostname", "--qemu-binary", dir.path() + "/no-qemu"}, "QEMU is not installed"},
      {{"--qemu", "/etc/hostname", "--ovmf-code", dir.path() + "/none.fd", "--ovmf-vars", dir.path() + "/none.fd"},
       "cannot read the firmware file"},
      {{"--serial", dir.path() + "/ttyNothing"}, "cannot open the serial port"},
      {{"--tcp", "127.0.0.1:1"}, "cannot connect to 127.0.0.1:1"},
      {{"--telnet", "127.0.0.1:1", "--baud", "9600"}, "cannot connect to 127.0.0.1:1"},
      // Nothing listens: tried again for the bound, then refused all the same.
      {{"--tcp", "127.0.0.1:1", "--reconnect", "1"}, "cannot connect to 127.0.0.1:1: Connection refused (tried"},
      {{"--serial", dir.path() + "/ttyNothing", "--reconnect", "5"}, "--reconnect applies to --tcp and --telnet only"},
      {{"--replay", "/etc/hostname", "--reconnect", "5"}, "--reconnect applies to --tcp and --telnet only"},
      {{"--tcp", "127.0.0.1:1", "--reconnect", "0"}, "--reconnect"},
      {{"--exec", dir.path() + "/no-such-console 'sol activate'"}, "no such program"},
      {{"--exec", "/etc/hostname"}, "cannot run /etc/hostname"},
      {{"--replay", "/etc/hostname", "--json", dir.path() + "/no/dir/r.json"}, "cannot write"},
      {{"--qemu"}, "--qemu"},
      {{"--replay", dir.path() + "/console.log", "--log-dir", dir.path()}, "refusing to overwrite"},
      // Two outputs on one file.
      {{"--replay", "/etc/hostname", "--json", "same.out", "--csv", dir.path() + "/same.out"},
       "--json and --csv would both write"},
      {{"--replay", "/etc/hostname", "--junit", "ld/console.log", "--log-dir", "ld"},
       "--junit and the console log of --log-dir would both write"},
      {{"--replay", "/etc/hostname", "--json", "ld/./cycle-000007-hang.log", "--log-dir", "ld"},
       "is where a failed cycle's log would be written"},
      // A saved cycle log replayed where this run writes its cycle logs.
      {{"--replay", "logs/cycle-000001-hang.log", "--log-dir", "logs"},
       "refusing to replay logs/cycle-000001-hang.log"},
      // Without --log-dir a hang's log goes beside the first report.
      {{"--replay", "out/cycle-000001-hang.log", "--json", "out/r.json"},
       "refusing to replay out/cycle-000001-hang.log"},
      {{"--replay", "/etc/hostname", "--html", "out/r.html", "--csv", "out/cycle-000001-hang.log"},
       "--csv out/cycle-000001-hang.log is where a failed cycle's log would be written"},
      // A report that cannot be written is refused before anything runs.
      {{"--replay", "/etc/hostname", "--json", "/dev/full"}, "cannot write /dev/full: No space left on device"},
      {{"--replay", "/etc/hostname", "--junit", "/dev/null"}, "--junit wants a regular file"},
      {{"--replay", "/etc/hostname", "--junit", "-"}, "--junit cannot write to standard output"},
      {{"--replay", "/etc/hostname", "--json", "-", "--csv", "-"}, "--json and --csv would both write standard output"},
      {{"--replay", "/etc/hostname", "--html", "/dev/stdout", "--json", "-"},
       "--html and --json would both write standard output"},
      {{"--replay", dir.path() + "/console.log", "--html", dir.path() + "/console.log"}, "refusing to overwrite"},
      {{"--replay", "/etc/hostname", "--html", "/dev/full"}, "cannot write /dev/full"},
  };
  std::ofstream(dir.path() + "/console.log") << "[     1.000] " + PromptLine(5);
  std::filesystem::create_directories(dir.path() + "/logs");
  const std::string saved_hang = "[     1.000] " + PromptLine(5);
  std::ofstream(dir.path() + "/logs/cycle-000001-hang.log") << saved_hang;
  std::filesystem::create_directories(dir.path() + "/out");
  std::ofstream(dir.path() + "/out/cycle-000001-hang.log") << saved_hang;
  for (const auto& row : rows) ExpectRefusedInOneLine("cycle-monitor", row.args, row.message, dir.path());
  EXPECT_NE(ReadFile(dir.path() + "/console.log").find(countdown::kPromptHead), std::string::npos);  // still there
  EXPECT_EQ(ReadFile(dir.path() + "/logs/cycle-000001-hang.log"), saved_hang);
  EXPECT_EQ(ReadFile(dir.path() + "/out/cycle-000001-hang.log"), saved_hang);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/same.out"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/-"));
}

// What a refusal quotes (a value, a path, a line of the file) is shown with
// its control characters escaped: the refusal stays one line and sends the
// terminal nothing.
TEST(CliSetupTest, RefusalsShowWhatTheyQuoteNeverSendIt) {
  TempDir dir;
  // A LAVA log whose date holds a control character, escaped as YAML allows.
  std::ofstream(dir.path() + "/ctl.yaml") << R"(- {"dt": "\u0004yesterday", "lvl": "info", "msg": "x"})"
                                          << "\n";
  const std::string hostile = "a\x1b]2;owned\x07\nb";
  const struct {
    std::vector<std::string> command;
    std::string shown;
  } rows[] = {
      {{"--replay", "/etc/hostname", "--meta", "k\n=1"}, "not 'k\\n=1'"},
      {{"--replay", hostile + ".log"}, "a\\x1b]2;owned\\x07\\nb.log"},
      {{"--lava-log", "ctl.yaml"}, "dt is not a date and time: '\\x04yesterday'"},
      {{"--htm\x04l", "x"}, "unknown argument --htm\\x04l"},
      {{"report", hostile + ".json", "--html", "r.html"}, "cannot read a\\x1b]2;owned\\x07\\nb.json"},
      {{"compare", "a.json", "b.json", "--tolerance", "1\r"}, "not '1\\r'"},
  };
  for (const auto& row : rows) {
    const bool subcommand = row.command.front() == "report" || row.command.front() == "compare";
    std::vector<std::string> args = {CYCLE_MONITOR};
    args.insert(args.end(), row.command.begin(), row.command.end());
    const auto result = RunProgram(args, dir.path());
    SCOPED_TRACE(result.err);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err.rfind(subcommand ? "cycle-monitor " + row.command.front() : "cycle-monitor", 0), 0u);
    EXPECT_NE(result.err.find(row.shown), std::string::npos);
    // One line, and no byte of it a control character.
    const std::string line = result.err.substr(0, result.err.size() - 1);
    EXPECT_EQ(result.err.back(), '\n');
    EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](char c) { return (c < 0x20 && c >= 0) || c == 0x7f; }));
  }
}

// `--json -` (or a path that is standard output) puts the report there and
// nothing else: the run's notes go to standard error, so that the report
// can be piped on.
TEST(CliReplayTest, AReportOnStandardOutputIsAllThatGoesThere) {
  const struct {
    const char* option;
    const char* path;
  } rows[] = {{"--json", "-"}, {"--json", "/dev/stdout"}, {"--csv", "-"}, {"--html", "-"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.option) + " " + row.path);
    TempDir dir;
    const auto result = RunProgramPiped(
        {CYCLE_MONITOR, "--replay", CYCLE_MONITOR_DATA "/qemu-two-cycles-then-esc.log", row.option, row.path},
        dir.path());
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_NE(result.err.find("summary: 2 cycles"), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("summary:"), std::string::npos) << result.out;
    const std::string option = row.option;
    if (option == "--json") {
      const json report = json::parse(result.out);  // all of it, and nothing more
      EXPECT_EQ(report["summary"]["passed"], true);
    } else if (option == "--csv") {
      EXPECT_EQ(result.out.rfind("cycle,outcome,", 0), 0u) << result.out;
    } else {
      EXPECT_EQ(result.out.rfind("<!DOCTYPE html>", 0), 0u);
      EXPECT_EQ(result.out.find("has not finished"), std::string::npos);  // no placeholder before the page
      EXPECT_EQ(result.out.find("<!DOCTYPE html>", 1), std::string::npos);
    }
    EXPECT_EQ(LeftIn(dir.path()), std::vector<std::string>{});  // no file named "-"
  }
}

TEST(CliReportCommandTest, MakesThePageFromAJsonReport) {
  TempDir dir;
  WriteLogWithAnAnomaly(dir.path() + "/console.log");
  RunProgram({CYCLE_MONITOR, "--replay", dir.path() + "/console.log", "--json", dir.path() + "/run.json", "--log-dir",
              dir.path() + "/logs"},
             dir.path());
  const auto result = RunProgram({CYCLE_MONITOR, "report", dir.path() + "/run.json", "--html", dir.path() + "/r.html",
                                  "--log-dir", dir.path() + "/logs"},
                                 dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "wrote " + dir.path() + "/r.html: 2 cycles, 1 failed, run FAILED\n");
  const std::string page = ReadFile(dir.path() + "/r.html");
  EXPECT_NE(page.find("<td>missing prompt 3</td><td><pre class=\"log\">"), std::string::npos);
  EXPECT_NE(page.find("<h1 id=\"verdict\">FAILED</h1>"), std::string::npos);
}

// The page written at the end of a run links the run's CSV report, beside it
// or not.
TEST(CliReportCommandTest, ARunsOwnPageLinksItsCsv) {
  TempDir dir;
  std::vector<std::pair<double, std::string>> lines;
  for (double at : {5, 15, 25}) AddCountdown(lines, at);
  WriteTimedLog(dir.path() + "/console.log", lines);
  fs::create_directories(dir.path() + "/pages");
  const auto result = RunProgram(
      {CYCLE_MONITOR, "--replay", "console.log", "--csv", "cycles.csv", "--html", "pages/run.html"}, dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_NE(ReadFile(dir.path() + "/pages/run.html").find("<a id=\"csv-link\" href=\"../cycles.csv\">cycles.csv</a>"),
            std::string::npos);
}

// Several reports make an index: a row a run, linked to the run's page,
// which --pages writes beside it, or which is found beside its report.
TEST(CliReportCommandTest, SeveralReportsMakeAnIndexLinkingEachRunsPage) {
  TempDir dir;
  std::vector<std::pair<double, std::string>> clean, broken;
  for (double at : {5, 15, 25}) AddCountdown(clean, at);
  AddCountdown(broken, 5);
  AddCountdown(broken, 15, {5, 4, 2, 1});
  AddCountdown(broken, 25);
  WriteTimedLog(dir.path() + "/clean.log", clean);
  WriteTimedLog(dir.path() + "/broken.log", broken);
  fs::create_directories(dir.path() + "/lab/a");
  fs::create_directories(dir.path() + "/lab/b");
  for (const char* run : {"lab/a/run", "lab/b/run", "lab/good"}) {
    const char* log = std::string(run) == "lab/b/run" ? "/broken.log" : "/clean.log";
    RunProgram({CYCLE_MONITOR, "--replay", dir.path() + log, "--json", dir.path() + "/" + run + ".json"}, dir.path());
  }
  const auto result = RunProgram({CYCLE_MONITOR, "report", "lab/a/run.json", "lab/b/run.json", "lab/good.json",
                                  "--html", "out/index.html", "--pages", "out/runs"},
                                 dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "wrote out/index.html: 3 runs, 1 FAILED; each run's page in out/runs\n");
  const std::string index = ReadFile(dir.path() + "/out/index.html");
  // Two reports named alike get pages of their own.
  for (const char* page : {"runs/run.html", "runs/run-2.html", "runs/good.html"}) {
    EXPECT_NE(index.find(std::string("<a href=\"") + page + "\">"), std::string::npos) << page;
    EXPECT_TRUE(fs::exists(dir.path() + "/out/" + page)) << page;
  }
  EXPECT_NE(ReadFile(dir.path() + "/out/runs/run-2.html").find("<h1 id=\"verdict\">FAILED</h1>"), std::string::npos);

  // Without --pages: the page made earlier beside a report, under its name.
  RunProgram({CYCLE_MONITOR, "report", "lab/good.json", "--html", "lab/good.html"}, dir.path());
  const auto beside =
      RunProgram({CYCLE_MONITOR, "report", "lab/a/run.json", "lab/good.json", "--html", "lab/index.html"}, dir.path());
  EXPECT_EQ(beside.exit_status, 0) << beside.err;
  const std::string links = ReadFile(dir.path() + "/lab/index.html");
  EXPECT_NE(links.find("<a href=\"good.html\">"), std::string::npos);
  EXPECT_EQ(links.find("<a href=\"a/run.html\">"), std::string::npos);  // none was made
}

// Each run's page on the index shows its own failed cycles' logs, from the
// log directory its report records (an older report: its --log-dir), or says
// where they were when that folder is gone.
TEST(CliReportCommandTest, EachRunsPageShowsItsOwnFailedCyclesLogs) {
  TempDir dir;
  fs::create_directories(dir.path() + "/json");
  for (const char* board : {"board03", "board04"}) {
    std::vector<std::pair<double, std::string>> lines;
    AddCountdown(lines, 5);
    lines.push_back({12, std::string("last words of ") + board + "\r\n"});
    AddCountdown(lines, 500);
    WriteTimedLog(dir.path() + "/" + board + ".log", lines);
    fs::create_directories(dir.path() + "/lab/logs/" + board);
    const auto run =
        RunProgram({CYCLE_MONITOR, "--replay", board + std::string(".log"), "--hang-timeout", "60", "--name", board,
                    "--log-dir", "lab/logs/" + std::string(board), "--json", "json/" + std::string(board) + ".json"},
                   dir.path());
    ASSERT_EQ(run.exit_status, 1) << run.err;
  }
  // board03's report as an older monitor wrote it: no "log_dir", only its command line.
  json old = json::parse(ReadFile(dir.path() + "/json/board03.json"));
  ASSERT_EQ(old["log_dir"], (fs::path(dir.path()) / "lab/logs/board03").string());
  old.erase("log_dir");
  std::ofstream(dir.path() + "/json/board03.json") << old.dump();

  const auto result = RunProgram(
      {CYCLE_MONITOR, "report", "json/board03.json", "json/board04.json", "--html", "index.html", "--pages", "runs"},
      dir.path());
  ASSERT_EQ(result.exit_status, 0) << result.err;
  for (const char* board : {"board03", "board04"}) {
    const std::string page = ReadFile(dir.path() + "/runs/" + board + ".html");
    EXPECT_NE(page.find(std::string("last words of ") + board), std::string::npos) << board;
    EXPECT_EQ(page.find(std::string("last words of ") + (board == std::string("board03") ? "board04" : "board03")),
              std::string::npos)
        << board;
    EXPECT_EQ(page.find("no log directory was given"), std::string::npos) << board;
  }
  // The logs moved away: the page says where they were, not that none was kept.
  fs::rename(dir.path() + "/lab", dir.path() + "/moved");
  const auto moved = RunProgram({CYCLE_MONITOR, "report", "json/board04.json", "--html", "board04.html"}, dir.path());
  ASSERT_EQ(moved.exit_status, 0) << moved.err;
  EXPECT_NE(ReadFile(dir.path() + "/board04.html")
                .find("its log directory " + (fs::path(dir.path()) / "lab/logs/board04").string() + " is not there"),
            std::string::npos);
}

// A report without its summary is a run in progress while its monitor holds
// the report's lock (as a live monitor does until the end), and a killed run
// once the lock is free. In progress, it is neither passed nor failed.
TEST(CliReportCommandTest, ARunWhoseReportIsHeldIsRunningNotFailed) {
  TempDir dir;
  std::vector<std::pair<double, std::string>> lines;
  for (double at : {5, 15, 25}) AddCountdown(lines, at);
  WriteTimedLog(dir.path() + "/clean.log", lines);
  for (const char* board : {"board01", "board02"}) {
    const auto run = RunProgram(
        {CYCLE_MONITOR, "--replay", "clean.log", "--name", board, "--json", std::string(board) + ".json"}, dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.err;
  }
  // board02 as a live monitor leaves its report between two cycles.
  json live = json::parse(ReadFile(dir.path() + "/board02.json"));
  live["summary"] = nullptr;
  live["started_at"] = "2026-12-17T16:00:00Z";
  std::ofstream(dir.path() + "/board02.json") << live.dump();
  const std::vector<std::string> index = {CYCLE_MONITOR, "report",     "board01.json", "board02.json",
                                          "--html",      "index.html", "--pages",      "runs"};
  {
    const int fd = open((dir.path() + "/board02.json").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    const auto running = RunProgram(index, dir.path());
    close(fd);
    ASSERT_EQ(running.exit_status, 0) << running.err;
    EXPECT_EQ(running.out, "wrote index.html: 2 runs, 1 running, the others passed; each run's page in runs\n");
    const std::string page = ReadFile(dir.path() + "/index.html");
    EXPECT_NE(page.find("<h1 id=\"verdict\">RUNNING</h1>"), std::string::npos);
    EXPECT_NE(page.find("1 finished run passed, 1 still running"), std::string::npos);
    EXPECT_NE(page.find("<tr class=\"running\">"), std::string::npos);
    EXPECT_NE(page.find(std::to_string(live["cycles"].size()) + " cycles so far, since 2026-12-17T16:00:00Z"),
              std::string::npos);
    EXPECT_EQ(page.find("did not finish"), std::string::npos);
    EXPECT_NE(ReadFile(dir.path() + "/runs/board02.html").find("<h1 id=\"verdict\">RUNNING</h1>"), std::string::npos);
  }
  // The lock is free and there is still no summary: the monitor was killed.
  const auto killed = RunProgram(index, dir.path());
  ASSERT_EQ(killed.exit_status, 0) << killed.err;
  EXPECT_EQ(killed.out, "wrote index.html: 2 runs, 1 FAILED; each run's page in runs\n");
  EXPECT_NE(ReadFile(dir.path() + "/index.html").find("the run did not finish"), std::string::npos);
}

// A run's JSON report edited to say "passed" still shows the run as failed:
// the verdict is worked out from its cycles, as the run worked it out.
TEST(CliReportCommandTest, TheVerdictIsWorkedOutNotTaken) {
  TempDir dir;
  fs::create_directories(dir.path() + "/reports");
  ReplayAHang(dir, {"--json", dir.path() + "/reports/r.json"});
  std::string text = ReadFile(dir.path() + "/reports/r.json");
  const std::string failed = "\"passed\": false";
  const std::size_t at = text.find(failed);
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, failed.size(), "\"passed\": true");
  std::ofstream(dir.path() + "/edited.json") << text;
  const auto result =
      RunProgram({CYCLE_MONITOR, "report", dir.path() + "/edited.json", "--html", dir.path() + "/r.html"}, dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "wrote " + dir.path() + "/r.html: 1 cycle, 1 failed, run FAILED\n");
  EXPECT_NE(ReadFile(dir.path() + "/r.html").find("<h1 id=\"verdict\">FAILED</h1>"), std::string::npos);
}

TEST(CliReportCommandTest, BadInputExitsTwoWithOneLineAndWritesOverNothing) {
  TempDir dir;
  const std::string report = dir.path() + "/run.json";
  std::ofstream(report) << R"({"tool":"cycle-monitor","source":"s","cycles":[],"summary":{"passed":true}})";
  std::ofstream(dir.path() + "/broken.json") << R"({"tool":"cycle-monitor","cycles":[{"cycle":1,)";
  fs::copy_file(report, dir.path() + "/other.json");
  const struct {
    std::vector<std::string> args;
    const char* message;
  } rows[] = {
      {{report, "--html", report}, "refusing to overwrite an input"},
      {{report, "--html", dir.path() + "/logs/cycle-000001-hang.log", "--log-dir", dir.path() + "/logs"},
       "refusing to overwrite an input"},
      {{dir.path() + "/missing.json", "--html", dir.path() + "/r.html"}, "cannot read"},
      {{dir.path() + "/broken.json", "--html", dir.path() + "/r.html"}, "not valid JSON"},
      {{"/etc/hostname", "--html", dir.path() + "/r.html"}, "not valid JSON"},
      {{report, "--html", dir.path() + "/r.html", "--log-dir", dir.path() + "/none"}, "does not exist"},
      {{report, "--html", "/dev/full"}, "cannot write /dev/full"},
      {{report}, "give --html FILE, where the page goes"},
      {{"--html", dir.path() + "/r.html"}, "give the run's JSON report"},
      {{"--frobnicate", report}, "unknown argument --frobnicate"},
      {{report, dir.path() + "/./run.json", "--html", dir.path() + "/r.html"}, "is given twice"},
      // What goes with one run's page only, and an index over its inputs.
      {{report, dir.path() + "/other.json", "--html", dir.path() + "/r.html", "--log-dir", dir.path() + "/logs"},
       "--log-dir goes with one report"},
      {{report, dir.path() + "/other.json", "--html", dir.path() + "/r.html", "--csv", report},
       "--csv goes with one report"},
      {{report, dir.path() + "/other.json", "--html", dir.path() + "/other.json"}, "refusing to overwrite an input"},
      {{report, "--html", dir.path() + "/r.html", "--csv", dir.path() + "/none.csv"}, "no such file"},
      {{report, "--html", dir.path() + "/r.html", "--csv", dir.path() + "/r.html"}, "refusing to overwrite an input"},
      {{report, "--html"}, "--html needs a value"},
      {{report, "--htm", dir.path() + "/r.html"}, "unknown argument --htm: did you mean --html?"},
  };
  fs::create_directories(dir.path() + "/logs");
  std::ofstream(dir.path() + "/logs/cycle-000001-hang.log") << "kept\n";
  for (const auto& row : rows) ExpectRefusedInOneLine("cycle-monitor report", row.args, row.message, dir.path());
  EXPECT_EQ(ReadFile(report).rfind(R"({"tool")", 0), 0u);  // inputs untouched
  EXPECT_EQ(ReadFile(dir.path() + "/other.json").rfind(R"({"tool")", 0), 0u);
  EXPECT_EQ(ReadFile(dir.path() + "/logs/cycle-000001-hang.log"), "kept\n");
  EXPECT_FALSE(fs::exists(dir.path() + "/r.html"));
}

// A small report of one run, `name` started at `started_at` on lab-3.
std::string SmallReport(const std::string& name, const std::string& started_at) {
  return R"({"tool":"cycle-monitor","schema_version":2,"source":"tcp 127.0.0.1:2000","host":"lab-3","name":")" + name +
         R"(","started_at":")" + started_at + R"(","cycles":[{"cycle":1,"outcome":"reset","boot_time_s":4.5}],)" +
         R"("summary":{"passed":true,"end":"end of the log"}})";
}

// Every run gets a page of its own, whatever its report is called; a run
// given twice (a copy: the same name, host and start) is refused; and every
// report is read before anything is written, so a bad one late in the list
// leaves the pages of an earlier index as they were.
TEST(CliReportCommandTest, EveryRunHasItsOwnPageAndIsCountedOnce) {
  TempDir dir;
  for (const char* folder : {"x", "y", "z"}) fs::create_directories(dir.path() + "/" + folder);
  std::ofstream(dir.path() + "/x/a.json") << SmallReport("board-x", "2026-12-15T10:00:00Z");
  std::ofstream(dir.path() + "/y/a.json") << SmallReport("board-y", "2026-12-15T10:00:00Z");
  std::ofstream(dir.path() + "/z/a-2.json") << SmallReport("board-z", "2026-12-15T10:00:00Z");
  const auto result = RunProgram(
      {CYCLE_MONITOR, "report", "x/a.json", "y/a.json", "z/a-2.json", "--html", "index.html", "--pages", "p"},
      dir.path());
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const std::string index = ReadFile(dir.path() + "/index.html");
  const struct {
    const char* page;
    const char* board;
  } pages[] = {{"p/a.html", "board-x"}, {"p/a-2.html", "board-y"}, {"p/a-2-2.html", "board-z"}};
  for (const auto& row : pages) {
    SCOPED_TRACE(row.page);
    EXPECT_NE(index.find(std::string("<a href=\"") + row.page + "\">"), std::string::npos);
    EXPECT_NE(ReadFile(dir.path() + "/" + row.page).find(row.board), std::string::npos);
  }

  fs::copy_file(dir.path() + "/x/a.json", dir.path() + "/copy.json");
  const auto twice =
      RunProgram({CYCLE_MONITOR, "report", "x/a.json", "y/a.json", "copy.json", "--html", "twice.html"}, dir.path());
  EXPECT_EQ(twice.exit_status, 2);
  EXPECT_EQ(twice.err,
            "cycle-monitor report: copy.json and x/a.json are one run (board-x on lab-3, started "
            "2026-12-15T10:00:00Z): give it once (see --help)\n");
  EXPECT_FALSE(fs::exists(dir.path() + "/twice.html"));

  const std::string page_before = ReadFile(dir.path() + "/p/a.html");
  std::ofstream(dir.path() + "/x/a.json") << SmallReport("board-x2", "2026-12-16T10:00:00Z");
  std::ofstream(dir.path() + "/bad.json") << R"({"tool":"cycle-monitor","cycles":[{"cycle":1,)";
  const auto bad =
      RunProgram({CYCLE_MONITOR, "report", "x/a.json", "y/a.json", "bad.json", "--html", "index.html", "--pages", "p"},
                 dir.path());
  EXPECT_EQ(bad.exit_status, 2);
  EXPECT_EQ(ReadFile(dir.path() + "/p/a.html"), page_before);
  EXPECT_EQ(ReadFile(dir.path() + "/index.html"), index);
}

// The unit's folder of runs (BOARD/RUN/BOARD.json, and BOARD/last pointing
// at one of them) makes one index, each run counted once, and a trends page
// whose lines follow the runs' starts: board01 slows by 0.5 s a night,
// board02 moved to firmware 1.5, which boots 1 s slower.
TEST(CliReportCommandTest, AFolderOfRunsGivesTheIndexAndTheTrendsOverDays) {
  TempDir dir;
  const struct {
    const char* board;
    const char* run;
    const char* started;
    const char* firmware;
    double boot;
  } runs[] = {
      {"board01", "5f0e", "2026-12-15T02:00:00Z", "1.4", 4.0}, {"board01", "0a9c", "2026-12-16T02:00:00Z", "1.4", 4.5},
      {"board01", "c3d1", "2026-12-17T02:00:00Z", "1.4", 5.0}, {"board02", "77b2", "2026-12-15T03:00:00Z", "1.4", 6.0},
      {"board02", "19fa", "2026-12-16T03:00:00Z", "1.5", 7.0},
  };
  const std::string lib = dir.path() + "/var/lib/reboot-stress";
  for (const auto& run : runs) {
    const std::string folder = lib + "/" + run.board + "/" + run.run;
    fs::create_directories(folder);
    json report = json::parse(SmallReport(run.board, run.started));
    report["meta"] = {{"firmware", run.firmware}};
    report["cycles"] = json::array();
    for (int n = 1; n <= 3; ++n)
      report["cycles"].push_back({{"cycle", n}, {"outcome", "reset"}, {"boot_time_s", run.boot}});
    std::ofstream(folder + "/" + run.board + ".json") << report.dump();
    std::ofstream(folder + "/console.log") << "[     0.000] not a report\n";
  }
  fs::create_directory_symlink("c3d1", lib + "/board01/last");
  const auto result = RunProgram({CYCLE_MONITOR, "report", "var/lib/reboot-stress", "--html", "lab/index.html",
                                  "--pages", "lab/runs", "--group-by", "firmware", "--trends", "lab/trends.html"},
                                 dir.path());
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out,
            "wrote lab/index.html: 5 runs, all passed; each run's page in lab/runs; the trends in lab/trends.html\n");
  const std::string index = ReadFile(dir.path() + "/lab/index.html");
  EXPECT_NE(index.find("<a id=\"trends-link\" href=\"trends.html\">"), std::string::npos);
  EXPECT_NE(index.find("<span class=\"group-name\">firmware 1.4</span>"), std::string::npos);
  EXPECT_NE(index.find("<span class=\"group-name\">firmware 1.5</span>"), std::string::npos);

  const std::string trends = ReadFile(dir.path() + "/lab/trends.html");
  const std::size_t from = trends.find("<script id=\"page-data\" type=\"application/json\">");
  ASSERT_NE(from, std::string::npos);
  const std::size_t begin = trends.find('>', from) + 1;
  const json data = json::parse(trends.substr(begin, trends.find("</script>", begin) - begin));
  const auto medians = [](const json& line) {
    std::vector<double> values;
    for (const json& point : line["points"]) values.push_back(point["median_s"].get<double>());
    return values;
  };
  ASSERT_EQ(data["boards"].size(), 2u);
  EXPECT_EQ(data["boards"][0]["name"], "board01");
  EXPECT_EQ(medians(data["boards"][0]), (std::vector<double>{4.0, 4.5, 5.0}));
  EXPECT_EQ(medians(data["boards"][1]), (std::vector<double>{6.0, 7.0}));
  ASSERT_EQ(data["firmwares"].size(), 2u);
  EXPECT_EQ(medians(data["firmwares"][0]), (std::vector<double>{4.0, 6.0, 4.5, 5.0}));
  EXPECT_EQ(data["firmwares"][1]["name"], "1.5");
  // Each point opens its run's page, linked from where the trends page stands.
  EXPECT_EQ(data["firmwares"][1]["points"][0]["href"], "runs/board02.html");
  EXPECT_NE(ReadFile(dir.path() + "/lab/runs/board02.html").find("firmware 1.5"), std::string::npos);
  EXPECT_NE(trends.find("<a id=\"index-link\" href=\"index.html\">"), std::string::npos);
  EXPECT_NE(trends.find("<td>+1.000 s (+25.0 %)</td>"), std::string::npos);  // board01 over three nights
  // A firmware's runs come from several boards: summed up by their medians, not its first against its last.
  EXPECT_NE(trends.find("<td>2</td><td>4.750 s</td><td>4.000 s to 6.000 s</td>"), std::string::npos);

  // What goes with an index only, and a folder with no report.
  fs::create_directories(dir.path() + "/empty/board09/run");
  const std::string one = lib + "/board02/77b2/board02.json";
  const struct {
    std::vector<std::string> args;
    const char* message;
  } refused[] = {
      {{one, "--html", dir.path() + "/r.html", "--group-by", "firmware"}, "--group-by goes with an index"},
      {{one, "--html", dir.path() + "/r.html", "--trends", dir.path() + "/t.html"}, "--trends goes with an index"},
      {{lib, "--html", dir.path() + "/r.html", "--trends", dir.path() + "/r.html"}, "--trends would be the index"},
      {{lib, "--html", dir.path() + "/r.html", "--trends", one}, "refusing to overwrite an input"},
      {{lib, "--html", "-", "--trends", dir.path() + "/t.html"}, "--trends goes with an index written to a file"},
      {{dir.path() + "/empty", "--html", dir.path() + "/r.html"}, "there is no JSON report under"},
  };
  for (const auto& row : refused) ExpectRefusedInOneLine("cycle-monitor report", row.args, row.message, dir.path());
  EXPECT_FALSE(fs::exists(dir.path() + "/r.html"));
  EXPECT_FALSE(fs::exists(dir.path() + "/t.html"));
}

// An empty value is a bad command line for every option that takes one,
// never the option left out ("--json ''" wrote no report and exited 0).
TEST(CliSetupTest, AnEmptyOptionValueIsRefused) {
  TempDir dir;
  const std::vector<std::vector<std::string>> commands = {
      {"--replay", "/etc/hostname", "--json", ""},
      {"--replay", "/etc/hostname", "--csv", ""},
      {"--replay", "/etc/hostname", "--junit", ""},
      {"--replay", "/etc/hostname", "--html", ""},
      {"--replay", "/etc/hostname", "--log-dir", ""},
      {"--tcp", "127.0.0.1:1", "--cycles", ""},
      {"--replay", "/etc/hostname", "--hang-timeout", ""},
      {"--replay", "/etc/hostname", "--stop-timeout", ""},
      {"--replay", "/etc/hostname", "--max-boot-time="},
      {"--tcp", "127.0.0.1:1", "--duration", ""},
      {"--replay", "/etc/hostname", "--name", ""},
      {"--replay", ""},
      {"report", "a.json", "b.json", "--html", "i.html", "--pages", ""},
      {"compare", "a.json", "b.json", "--html", ""},
  };
  for (std::vector<std::string> args : commands) {
    const bool sub = args[0] == "report" || args[0] == "compare";
    const std::string program = sub ? "cycle-monitor " + args[0] : "cycle-monitor";
    if (sub) args.erase(args.begin());
    // "--opt ''" reaches the shared check; "--opt=" is refused by the parser
    // itself, in its own words.
    const bool joined = args.back().ends_with("=");
    const std::string option = joined ? args.back().substr(0, args.back().size() - 1) : args[args.size() - 2];
    ExpectRefusedInOneLine(program, args, option + (joined ? " needs a value" : " was given an empty value"),
                           dir.path());
  }
}

// A log or report that cannot be written in mid-run (a full disk) fails the
// run, naming the file: never "passed" with evidence missing.
TEST(CliReplayTest, AWriteThatFailsInMidRunFailsTheRun) {
  TempDir dir;
  std::vector<std::pair<double, std::string>> lines;
  AddCountdown(lines, 5);
  AddCountdown(lines, 15);
  AddCountdown(lines, 500);  // cycle 2 hangs: its log is due
  WriteTimedLog(dir.path() + "/in.log", lines);
  struct Case {
    const char* full_file;  // in logs/, a link to /dev/full
    const char* message;
  };
  const Case cases[] = {
      {"console.log", "console.log: No space left on device"},
      {"cycle-000002-hang.log", "cycle-000002-hang.log: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full_file);
    std::filesystem::remove_all(dir.path() + "/logs");
    std::filesystem::create_directories(dir.path() + "/logs");
    std::filesystem::create_symlink("/dev/full", dir.path() + "/logs/" + c.full_file);
    const auto result = RunProgram({CYCLE_MONITOR, "--replay", dir.path() + "/in.log", "--hang-timeout", "60",
                                    "--log-dir", dir.path() + "/logs", "--json", dir.path() + "/r.json"},
                                   dir.path());
    EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
    EXPECT_NE(result.out.find(std::string("cannot write ") + dir.path() + "/logs/" + c.message), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("(FAILED)"), std::string::npos) << result.out;
    const json report = json::parse(ReadFile(dir.path() + "/r.json"));
    EXPECT_EQ(report["summary"]["passed"], false);
    EXPECT_NE(report["summary"]["write_error"].get<std::string>().find(c.message), std::string::npos);
  }
}

// A replay from a pipe that another program still writes: Ctrl-C, SIGTERM or
// a closed terminal ends it with reports that parse.
TEST(CliReplayTest, ASignalDuringAReplayLeavesValidReports) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    const std::string fifo = dir.path() + "/console.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    RunningProgram monitor({CYCLE_MONITOR, "--replay", fifo, "--json", dir.path() + "/r.json", "--junit",
                            dir.path() + "/r.xml", "--csv", dir.path() + "/r.csv"},
                           dir.path());
    const int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    std::string text;
    for (double at = 5; at < 40; at += 10) {
      char prefix[32];
      std::snprintf(prefix, sizeof prefix, "[%10.3f] ", at - 0.3);
      text += prefix + kBoot;
      for (int s : WholeCountdown()) {
        std::snprintf(prefix, sizeof prefix, "[%10.3f] ", at + countdown::kFirstPromptSeconds - s);
        text += prefix + PromptLine(s);
      }
    }
    ASSERT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_TRUE(RunningProgram::WaitFor(
        [&] { return ReadFile(dir.path() + "/r.csv").find("\n3,reset,") != std::string::npos; }, 20));
    kill(monitor.pid(), signal);
    const auto result = monitor.Wait();
    close(writer);
    const json report = json::parse(ReadFile(dir.path() + "/r.json"));
    EXPECT_EQ(report["cycles"].size(), 3u);
    EXPECT_EQ(report["summary"]["end"], "interrupted");
    const std::string xml = ReadFile(dir.path() + "/r.xml");
    EXPECT_NE(xml.find("tests=\"3\""), std::string::npos) << xml;
    EXPECT_EQ(xml.substr(xml.size() - 27), "</testsuite>\n</testsuites>\n");
    EXPECT_NE(result.out.find("end: interrupted"), std::string::npos) << result.out;
  }
}

// What is not a console log is refused by what it holds, whatever its
// name: the monitor's own reports, and binary files. Plain captures, with
// or without times, and line noise in them, are still logs.
TEST(CliReplayTest, InputThatIsNotAConsoleLogIsRefused) {
  TempDir dir;
  std::vector<std::pair<double, std::string>> lines;
  AddCountdown(lines, 5);
  AddCountdown(lines, 15);
  AddCountdown(lines, 25);
  WriteTimedLog(dir.path() + "/console.log", lines);
  const auto made =
      RunProgram({CYCLE_MONITOR, "--replay", dir.path() + "/console.log", "--json", dir.path() + "/r.json", "--csv",
                  dir.path() + "/r.csv", "--junit", dir.path() + "/r.xml", "--html", dir.path() + "/r.html"},
                 dir.path());
  ASSERT_EQ(made.exit_status, 0) << made.out << made.err;
  std::string binary =
      "\x7f"
      "ELF\x02\x01\x01";
  binary += std::string(300, '\0') + PromptLine(5);
  std::ofstream(dir.path() + "/program.bin", std::ios::binary) << binary;
  std::string random_bytes;
  for (int i = 0; i < 4096; ++i) random_bytes += static_cast<char>((i * 7919 + 13) % 251);
  std::ofstream(dir.path() + "/random.bin", std::ios::binary) << random_bytes;
  for (const char* name : {"r.json", "r.csv", "r.xml", "r.html", "program.bin", "random.bin"}) {
    ExpectRefusedInOneLine("cycle-monitor", {"--replay", dir.path() + "/" + name}, ", not a console log", dir.path());
  }
  // A capture with a burst of line noise (NUL bytes as a line break reads them) is still one.
  std::string noisy;
  for (int cycle = 0; cycle < 3; ++cycle) {
    noisy += std::string(8, '\0') + kBoot;
    for (int s : WholeCountdown()) noisy += PromptLine(s);
  }
  std::ofstream(dir.path() + "/noisy.txt", std::ios::binary) << noisy;
  for (const std::string& log :
       {dir.path() + "/noisy.txt", std::string(CYCLE_MONITOR_DATA) + "/qemu-two-cycles-then-esc.log"}) {
    const auto result = RunProgram({CYCLE_MONITOR, "--replay", log}, dir.path());
    EXPECT_EQ(result.exit_status, 0) << log << result.out << result.err;
  }
}

// A console that showed no whole cycle proves nothing: the run is not passed.
TEST(CliReplayTest, ARunThatCountedNoCycleFails) {
  TempDir dir;
  std::ofstream(dir.path() + "/empty.log").close();
  std::ofstream(dir.path() + "/firmware.log") << kBoot << "Shell> ";
  for (const char* name : {"empty.log", "firmware.log"}) {
    SCOPED_TRACE(name);
    const auto result = RunProgram({CYCLE_MONITOR, "--replay", dir.path() + "/" + name}, dir.path());
    EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("no cycle was counted"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("(FAILED)"), std::string::npos) << result.out;
  }
}

// Times past what the monitor counts in (its milliseconds would overflow)
// are refused with the line that holds them.
TEST(CliReplayTest, TimesTooLargeToCountAreRefused) {
  TempDir dir;
  for (const char* time : {"20000000000000000.000", "1000000001.000", "99999999999999999999999999"}) {
    SCOPED_TRACE(time);
    std::vector<std::pair<double, std::string>> lines;
    AddCountdown(lines, 5);
    const std::string text = TimedText(lines) + "[" + time + "] " + PromptLine(5) + "[" + time + "] " + PromptLine(4);
    std::ofstream(dir.path() + "/huge.log", std::ios::binary) << text;
    ExpectRefusedInOneLine("cycle-monitor", {"--replay", dir.path() + "/huge.log", "--json", dir.path() + "/r.json"},
                           "huge.log: line 7: the time " + std::string(time).substr(0, 10), dir.path());
  }
}

// Two logs joined (cat a.log b.log) hold two runs: the first is replayed,
// and the run says where the next one begins and how to replay it.
TEST(CliReplayTest, JoinedLogsReplayTheFirstRunAndSaySo) {
  TempDir dir;
  std::vector<std::pair<double, std::string>> first, second;
  AddCountdown(first, 5);
  AddCountdown(first, 15);
  AddCountdown(first, 25);
  AddCountdown(second, 5);
  AddCountdown(second, 15, {5, 4, 2, 1});
  AddCountdown(second, 25);
  const std::string joined = kLogHeader + TimedText(first) + kLogHeader + TimedText(second);
  std::ofstream(dir.path() + "/joined.log", std::ios::binary) << joined;
  // 1 header and 18 lines: the second run begins at line 20.
  const auto from_file =
      RunProgram({CYCLE_MONITOR, "--replay", dir.path() + "/joined.log", "--json", dir.path() + "/r.json"}, dir.path());
  EXPECT_EQ(from_file.exit_status, 0) << from_file.out << from_file.err;
  EXPECT_NE(from_file.out.find("the log holds 2 runs; replaying the first; the next begins at line 20 "
                               "(tail -n +20 " +
                               dir.path() + "/joined.log | cycle-monitor --replay -)"),
            std::string::npos)
      << from_file.out;
  const json report = json::parse(ReadFile(dir.path() + "/r.json"));
  EXPECT_EQ(report["cycles"].size(), 2u) << report.dump();
  EXPECT_NE(report["source"].get<std::string>().find("the first of its 2 runs"), std::string::npos) << report.dump();
  // From a pipe the runs cannot be counted ahead: the replay ends where the second begins.
  const auto from_pipe = RunProgram(
      {"/bin/sh", "-c", "cat \"$0\" | \"$1\" --replay -", dir.path() + "/joined.log", CYCLE_MONITOR}, dir.path());
  EXPECT_EQ(from_pipe.exit_status, 0) << from_pipe.out << from_pipe.err;
  EXPECT_NE(from_pipe.out.find("end: another run begins at line 20 of the log; only the first was replayed"),
            std::string::npos)
      << from_pipe.out;
  EXPECT_NE(from_pipe.out.find("summary: 2 cycles, 2 resets"), std::string::npos) << from_pipe.out;
}

// `--replay -` reads the log from standard input, as from a file.
TEST(CliReplayTest, ReplayReadsStandardInput) {
  TempDir dir;
  WriteLogWithAnAnomaly(dir.path() + "/console.log");
  const auto result = RunProgram({CYCLE_MONITOR, "--replay", "-", "--csv", dir.path() + "/r.csv"}, dir.path(),
                                 dir.path() + "/console.log");
  EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
  EXPECT_NE(ReadFile(dir.path() + "/r.csv").find("\n2,anomaly,5.000,5 4 2 1,missing prompt 3,"), std::string::npos);
}

// The run's last lines say where each report and log went.
TEST(CliReplayTest, TheEndSaysWhereEveryReportAndLogWent) {
  TempDir dir;
  WriteLogWithAnAnomaly(dir.path() + "/in.log");
  const std::string& d = dir.path();
  const auto result =
      RunProgram({CYCLE_MONITOR, "--replay", d + "/in.log", "--json", d + "/r.json", "--csv", d + "/r.csv", "--junit",
                  d + "/r.xml", "--html", d + "/r.html", "--log-dir", d + "/logs"},
                 d);
  EXPECT_EQ(result.exit_status, 1) << result.err;
  const std::string tail = result.out.substr(result.out.find("end: "));
  for (const std::string& line :
       {"HTML report: " + d + "/r.html\n", "JSON report: " + d + "/r.json\n", "CSV report: " + d + "/r.csv\n",
        "JUnit report: " + d + "/r.xml\n", "console log: " + d + "/logs/console.log\n",
        "logs of failed cycles: 1 in " + d + "/logs\n"}) {
    EXPECT_NE(tail.find(line), std::string::npos) << line << "\n" << result.out;
  }
}

// Text from the board reaches the terminal with its control characters
// shown: a C1 control (as UTF-8) in a boot failure's line cannot act there.
TEST(CliReplayTest, BoardTextCannotDriveTheTerminal) {
  TempDir dir;
  std::vector<std::pair<double, std::string>> lines;
  AddCountdown(lines, 5);
  lines.push_back({12,
                   "BdsDxe: failed to load Boot0001 \"\xc2\x9b"
                   "2J\xc2\x9d"
                   "0;owned\": Access Denied\r\n"});
  WriteTimedLog(dir.path() + "/in.log", lines);
  const auto result = RunProgram({CYCLE_MONITOR, "--replay", dir.path() + "/in.log"}, dir.path());
  EXPECT_EQ(result.exit_status, 1) << result.err;
  EXPECT_NE(result.out.find("\"\\u009b2J\\u009d0;owned\": Access Denied"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("\xc2\x9b"), std::string::npos);
  EXPECT_EQ(result.out.find("\xc2\x9d"), std::string::npos);
}

// A report or log folder removed in mid-run leaves files without a name:
// writing on into them is a write error that names the file, never "passed".
TEST(CliReplayTest, AnOutputFolderRemovedInMidRunFailsTheRun) {
  for (const char* removed : {"logs", "junit"}) {
    SCOPED_TRACE(removed);
    TempDir dir;
    const std::string& d = dir.path();
    fs::create_directories(d + "/junit");
    const std::string fifo = d + "/console.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    RunningProgram monitor({CYCLE_MONITOR, "--replay", fifo, "--json", d + "/r.json", "--junit", d + "/junit/r.xml",
                            "--log-dir", d + "/logs"},
                           d);
    const int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const auto send_countdowns = [&](double from, double to) {
      std::vector<std::pair<double, std::string>> lines;
      for (double at = from; at < to; at += 10) AddCountdown(lines, at);
      const std::string text = TimedText(lines);
      ASSERT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    };
    send_countdowns(5, 40);
    ASSERT_TRUE(
        RunningProgram::WaitFor([&] { return ReadFile(d + "/r.json").find("\"cycle\":3") != std::string::npos; }, 20));
    fs::remove_all(d + "/" + removed);
    send_countdowns(45, 80);
    close(writer);
    const auto result = monitor.Wait();
    EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
    const std::string file = std::string(removed) == "logs" ? d + "/logs/console.log" : d + "/junit/r.xml";
    EXPECT_NE(result.out.find("cannot write " + file + ": "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("(FAILED)"), std::string::npos) << result.out;
    const json report = json::parse(ReadFile(d + "/r.json"));
    EXPECT_EQ(report["summary"]["passed"], false);
    EXPECT_NE(report["summary"]["write_error"].dump().find(file), std::string::npos) << report.dump();
  }
}

// systemctl stop: SIGTERM types ESC at the next countdown, waits for the
// stop to be confirmed and ends the run with the verdict of the cycles it
// saw, the board left stopped at its countdown. A second signal while it
// waits ends the run at once.
TEST(CliTcpTest, SigtermStopsTheBoardAtItsCountdownAndKeepsTheVerdict) {
  for (const bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "SIGTERM twice" : "SIGTERM");
    TempDir dir;
    const std::string& d = dir.path();
    FakeConsoleServer server;
    server.Serve(40, -1, "");
    RunningProgram monitor({CYCLE_MONITOR, "--tcp", server.Address(), "--stop-timeout", "2", "--csv", d + "/r.csv",
                            "--json", d + "/r.json"},
                           d);
    ASSERT_TRUE(RunningProgram::WaitFor([&] { return ReadFile(d + "/r.csv").find("\n2,") != std::string::npos; }, 30));
    kill(monitor.pid(), SIGTERM);
    if (twice) {
      ASSERT_TRUE(RunningProgram::WaitFor(
          [&] { return ReadFile(d + "/program.out").find("stop asked for by the operator") != std::string::npos; },
          10));
      kill(monitor.pid(), SIGTERM);
    }
    const auto result = monitor.Wait();
    server.Join();
    const json report = json::parse(ReadFile(d + "/r.json"));
    if (twice) {
      EXPECT_EQ(result.exit_status, 1) << result.out;
      EXPECT_EQ(report["summary"]["end"], "interrupted");
      continue;
    }
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("end: stopped by the operator: stop confirmed (passed)"), std::string::npos)
        << result.out;
    EXPECT_EQ(report["summary"]["end"], "stopped by the operator: stop confirmed");
    EXPECT_EQ(report["summary"]["stop"]["confirmed"], true);
    EXPECT_EQ(report["summary"]["passed"], true);
    EXPECT_EQ(report["cycles"].back()["outcome"], "stopped") << report.dump();
    EXPECT_LT(report["cycles"].size(), 40u);
    // The board was stopped: ESC reached it and it went to its menu.
    EXPECT_NE(server.received().find('\x1b'), std::string::npos);
  }
}

// SIGSTOP, then SIGCONT 8 s later, in the middle of a healthy run: the
// machine went on meanwhile and its output waited in the socket. The
// monitor reads it and says it was stalled; no cycle is blamed.
TEST(CliTcpTest, APauseOfTheMonitorIsNotAHang) {
  TempDir dir;
  FakeConsoleServer server;
  server.Serve(16, -1, "");
  RunningProgram monitor({CYCLE_MONITOR, "--tcp", server.Address(), "--hang-timeout", "4", "--csv",
                          dir.path() + "/r.csv", "--json", dir.path() + "/r.json", "--log-dir", dir.path() + "/logs"},
                         dir.path());
  // Cycle 1 is counted when cycle 2's countdown begins: the monitor is then
  // where every deadline is shorter than the pause.
  ASSERT_TRUE(
      RunningProgram::WaitFor([&] { return ReadFile(dir.path() + "/r.csv").find("\n1,") != std::string::npos; }, 30));
  const auto stopped = std::chrono::steady_clock::now();
  kill(monitor.pid(), SIGSTOP);
  usleep(8 * 1000 * 1000);
  kill(monitor.pid(), SIGCONT);
  const double paused = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
  const bool went_on =
      RunningProgram::WaitFor([&] { return ReadFile(dir.path() + "/r.csv").find("\n9,") != std::string::npos; }, 30);
  kill(monitor.pid(), SIGINT);
  const auto result = monitor.Wait();
  EXPECT_TRUE(went_on) << result.out;
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  const json report = json::parse(ReadFile(dir.path() + "/r.json"));
  EXPECT_EQ(report["summary"]["hangs"], 0) << report.dump();
  EXPECT_EQ(report["summary"]["anomalies"], 0) << report.dump();
  // A busy host may stall the monitor for a second or so on its own; the
  // pause must be there once, as long as it really was, and in the log.
  const std::regex stall_note("the monitor was stalled for ([0-9]+\\.[0-9]{3}) s");
  std::vector<std::string> long_stalls;
  for (auto it = std::sregex_iterator(result.out.begin(), result.out.end(), stall_note); it != std::sregex_iterator();
       ++it) {
    if (std::stod((*it)[1]) >= 7.5) long_stalls.push_back((*it)[1]);
  }
  ASSERT_EQ(long_stalls.size(), 1u) << result.out;
  EXPECT_LE(std::stod(long_stalls[0]), paused + 1.0) << result.out;
  EXPECT_GE(report["summary"]["monitor_stalls"].get<int>(), 1) << report.dump();
  EXPECT_GE(report["summary"]["monitor_stalled_s"].get<double>(), 7.5) << report.dump();
  EXPECT_NE(ReadFile(dir.path() + "/logs/console.log").find("]#stall " + long_stalls[0]), std::string::npos);
}

TEST(CliTcpTest, CountsCyclesAndStopsWithEsc) {
  TempDir dir;
  FakeConsoleServer server;
  server.Serve(10, -1, "");
  // On a busy host the monitor may first see a countdown at its last prompt;
  // the stop is then confirmed by a hang timeout's worth of quiet: keep it short.
  const auto result =
      RunProgram({CYCLE_MONITOR, "--tcp", server.Address(), "--cycles", "2", "--stop-timeout", "1.5", "--hang-timeout",
                  "5", "--json", dir.path() + "/r.json", "--junit", dir.path() + "/r.xml"},
                 dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  const json report = json::parse(ReadFile(dir.path() + "/r.json"));
  ASSERT_EQ(report["cycles"].size(), 3u) << report.dump();
  EXPECT_EQ(report["cycles"][0]["outcome"], "reset");
  EXPECT_TRUE(report["cycles"][0]["boot_time_s"].is_null());  // its boot began before we listened
  EXPECT_EQ(report["cycles"][1]["outcome"], "reset");
  // The fake machine boots 0.3 s after its countdown's last second.
  EXPECT_GT(report["cycles"][1]["boot_time_s"].get<double>(), 0.1);
  EXPECT_LT(report["cycles"][1]["boot_time_s"].get<double>(), 1.0);
  EXPECT_EQ(report["cycles"][2]["outcome"], "stopped");
  EXPECT_EQ(report["summary"]["stop"]["confirmed"], true);
  EXPECT_NE(ReadFile(dir.path() + "/r.xml").find("tests=\"4\" failures=\"0\""), std::string::npos);
  // Nothing but ESC was typed, and it was typed on cycle 3's prompts only.
  EXPECT_FALSE(server.received().empty());
  EXPECT_EQ(server.received().find_first_not_of(countdown::kEscByte), std::string::npos);
}

TEST(CliSerialTest, CountsCyclesOnASerialLineAndStopsWithEsc) {
  TempDir dir;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string device = ptsname(master);
  // A real serial line does not echo: make the terminal raw before the
  // machine starts talking (the monitor sets it up again when it opens it).
  const int slave = open(device.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  FakeConsoleServer machine(master);
  machine.Serve(10, -1, "");
  const auto result = RunProgram({CYCLE_MONITOR, "--serial", device, "--baud", "115200", "--cycles", "1",
                                  "--stop-timeout", "1.5", "--hang-timeout", "5", "--csv", dir.path() + "/r.csv"},
                                 dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  const std::string csv = ReadFile(dir.path() + "/r.csv");
  EXPECT_NE(csv.find("\n1,reset,,5 4 3 2 1,,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\n2,stopped,"), std::string::npos) << csv;
  EXPECT_FALSE(machine.received().empty());
  EXPECT_EQ(machine.received().find_first_not_of(countdown::kEscByte), std::string::npos);
  close(slave);
}

TEST(CliTcpTest, HangRunsTheRecoveryCommandWithoutAShellAndKeepsCounting) {
  TempDir dir;
  const std::string marker = dir.path() + "/power cycled; rm -rf x";
  FakeConsoleServer server;
  server.Serve(10, 1, marker);
  const auto result = RunProgram(
      {CYCLE_MONITOR, "--tcp", server.Address(), "--cycles", "2", "--hang-timeout", "1", "--stop-timeout", "1.5",
       "--on-hang", "touch '" + marker + "'", "--json", dir.path() + "/r.json", "--log-dir", dir.path() + "/logs"},
      dir.path());
  EXPECT_EQ(result.exit_status, 1) << result.out << result.err;  // a hang fails the run
  EXPECT_TRUE(std::filesystem::exists(marker));                  // one file, its name taken literally
  EXPECT_NE(result.out.find("recovery command exited with status 0"), std::string::npos) << result.out;
  const json report = json::parse(ReadFile(dir.path() + "/r.json"));
  // --cycles 2 asks for two whole cycles: the hang recovered from is none of them.
  ASSERT_EQ(report["cycles"].size(), 4u) << report.dump();
  EXPECT_EQ(report["cycles"][0]["outcome"], "hang");
  EXPECT_EQ(report["cycles"][1]["outcome"], "reset");
  EXPECT_EQ(report["cycles"][2]["outcome"], "reset");
  EXPECT_EQ(report["cycles"][3]["outcome"], "stopped");
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/logs/cycle-000001-hang.log"));
  EXPECT_NE(ReadFile(dir.path() + "/logs/console.log").find("] " + PromptText(5)), std::string::npos);
}

// A serial device another program holds is refused, naming the holder:
// by an flock on the device (picocom, another monitor) or by a UUCP lock
// file that names a live program (minicom, cu). Nothing is written.
TEST(CliSerialTest, ADeviceAnotherProgramHoldsIsRefused) {
  for (const bool lock_file : {false, true}) {
    SCOPED_TRACE(lock_file ? "UUCP lock file" : "flock");
    TempDir dir;
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const std::string device = ptsname(master);
    // /dev/pts/3: /var/lock/LCK..pts_3
    const std::string lock_path = "/var/lock/LCK.." + device.substr(5).replace(3, 1, "_");
    const int held = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    std::string holder = "pid " + std::to_string(getpid());
    if (!lock_file) {
      ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    } else if (std::ofstream(lock_path) << "      " << getpid() << "\n") {
      holder += ", lock file " + lock_path;
    } else {
      GTEST_SKIP() << "cannot write " << lock_path;
    }
    const auto result = RunProgram({CYCLE_MONITOR, "--serial", device, "--csv", dir.path() + "/r.csv"}, dir.path());
    EXPECT_EQ(result.exit_status, 2) << result.out << result.err;
    EXPECT_EQ(result.err,
              "cycle-monitor: the serial port " + device + " is in use by another program (" + holder + ")\n");
    EXPECT_FALSE(fs::exists(dir.path() + "/r.csv"));
    if (lock_file) EXPECT_TRUE(fs::exists(lock_path));  // not ours to remove
    fs::remove(lock_path);
    close(held);
    close(slave);
    close(master);
  }
}

// Two runs on one set of outputs: the second is refused at its start and
// writes nothing; the first keeps its files and passes.
TEST(CliTcpTest, ASecondRunOnTheSameOutputsIsRefused) {
  TempDir dir;
  FakeConsoleServer server;
  server.Serve(10, -1, "");
  const std::string logs = dir.path() + "/logs", report = dir.path() + "/r.json";
  RunningProgram first({CYCLE_MONITOR, "--tcp", server.Address(), "--cycles", "2", "--stop-timeout", "1.5",
                        "--hang-timeout", "5", "--json", report, "--log-dir", logs},
                       dir.path());
  ASSERT_TRUE(RunningProgram::WaitFor([&] { return fs::exists(logs + "/console.log") && fs::exists(report); }, 10));
  const struct {
    std::vector<std::string> outputs;
    std::string message;
  } rows[] = {
      {{"--log-dir", logs}, "the log directory " + logs + " is in use by another run"},
      {{"--json", report}, report + " is in use by another run"},
      {{"--csv", dir.path() + "/r.csv", "--log-dir", logs}, "the log directory " + logs + " is in use by another run"},
  };
  fs::create_directories(dir.path() + "/second");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    std::vector<std::string> args = {CYCLE_MONITOR, "--replay", CYCLE_MONITOR_DATA "/qemu-two-cycles-then-esc.log"};
    args.insert(args.end(), row.outputs.begin(), row.outputs.end());
    const auto second = RunProgram(args, dir.path() + "/second");
    EXPECT_EQ(second.exit_status, 2) << second.out << second.err;
    EXPECT_EQ(second.err, "cycle-monitor: " + row.message + " (pid " + std::to_string(first.pid()) + ")\n");
  }
  EXPECT_FALSE(fs::exists(dir.path() + "/r.csv"));
  const auto result = first.Wait();
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  const json first_report = json::parse(ReadFile(report));
  EXPECT_EQ(first_report["source"], "tcp " + server.Address());
  EXPECT_EQ(first_report["cycles"].size(), 3u) << first_report.dump();
  const std::string log = ReadFile(logs + "/console.log");
  EXPECT_EQ(log.find("PciRoot"), std::string::npos);  // the replayed run's log did not get in
  EXPECT_NE(log.find("] Press ESC in 5 second"), std::string::npos);
}

}  // namespace
}  // namespace cycle_monitor_test
