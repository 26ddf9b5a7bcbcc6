// A whole monitoring run on synthetic console streams: stopping by ESC,
// hangs and recovery, logs and their replay, and a very long run in bounded
// memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "app/countdown_contract.h"
#include "tests/countdown_prompt.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"
#include "tools/cycle-monitor/console_settings.h"
#include "tools/cycle-monitor/consoles/log_replay_reader.h"
#include "tools/cycle-monitor/consoles/replay_console.h"
#include "tools/cycle-monitor/evidence/console_log.h"
#include "tools/cycle-monitor/evidence/report.h"
#include "tools/cycle-monitor/run_loop.h"
#include "tools/cycle-monitor/session.h"

namespace cycle_monitor {
namespace {

namespace fs = std::filesystem;
using countdown_test::PromptLine;
using countdown_test::PromptText;
using countdown_test::WholeCountdown;
using nlohmann::json;

class RecordingActions : public SessionActions {
 public:
  void SendEsc() override { ++escs; }
  void StartRecovery(const CycleRecord& hung, const std::string&) override { recoveries.push_back(hung.number); }
  int escs = 0;
  std::vector<std::uint64_t> recoveries;
};

const std::string kFirmwareLine = "\x1b[2J\x1b[01;01HBdsDxe: starting Boot0001 \"UEFI Misc Device\"\r\n";

// Feeds one boot: firmware output, then prompts from the first down to `last`, one a second.
double Boot(Session& session, double at, int last = countdown::kLastPromptSeconds, double boot = 4) {
  session.OnBytes(at, kFirmwareLine);
  at += boot;
  for (int s = countdown::kFirstPromptSeconds; s >= last; --s, at += 1) session.OnBytes(at, PromptLine(s));
  return at;  // the reset follows now
}

using ::test_support::ReadFile;
using ::test_support::TempDir;

SessionSettings Settings() {
  SessionSettings settings;
  settings.tracker.hang_timeout = 60;
  settings.tracker.stop_timeout = 8;
  return settings;
}

TEST(SessionTest, StopsAfterNCyclesWithEscAndConfirms) {
  SessionSettings settings = Settings();
  settings.cycles = 2;
  RecordingActions actions;
  Session session(settings, actions, 0);
  double t = Boot(session, 0);
  t = Boot(session, t + 1);
  EXPECT_EQ(actions.escs, 0);
  session.OnBytes(t + 1, kFirmwareLine);
  session.OnBytes(t + 5, PromptLine(5));  // cycle 3 begins: cycles 1 and 2 are complete
  EXPECT_EQ(actions.escs, 1);
  session.OnBytes(t + 6, PromptLine(4));  // ESC not read yet: type it again
  EXPECT_EQ(actions.escs, 2);
  session.OnBytes(t + 7, "BdsDxe: loading Boot0000 \"UiApp\"\r\n");
  session.OnTick(t + 13);
  EXPECT_FALSE(session.RunOver());
  session.OnTick(t + 14.5);
  ASSERT_TRUE(session.RunOver());
  EXPECT_EQ(session.CloseReports(t + 15), 0);
  const Summary& summary = session.summary();
  EXPECT_EQ(summary.resets, 2u);
  EXPECT_EQ(summary.stopped, 1u);
  EXPECT_TRUE(summary.stop_attempted);
  EXPECT_TRUE(summary.stop_confirmed);
  EXPECT_EQ(summary.end, "stop confirmed");
}

TEST(SessionTest, DurationStopsAtTheFirstCountdownAfterTheTimeIsUp) {
  SessionSettings settings = Settings();
  settings.duration = 12;
  RecordingActions actions;
  Session session(settings, actions, 0);
  const double t = Boot(session, 0);  // prompts at 4..8
  EXPECT_EQ(actions.escs, 0);
  session.OnTick(13);  // time is up while the machine reboots
  EXPECT_EQ(actions.escs, 0);
  session.OnBytes(t + 5, PromptLine(5));  // the next countdown: type ESC at once
  EXPECT_EQ(actions.escs, 1);
  session.OnTick(t + 14);
  ASSERT_TRUE(session.RunOver());
  EXPECT_EQ(session.CloseReports(t + 14), 0);
  EXPECT_EQ(session.summary().resets, 1u);
  EXPECT_EQ(session.summary().stopped, 1u);
}

TEST(SessionTest, InterruptKeepsWhatWasCountedAndNamesTheOpenCycle) {
  RecordingActions actions;
  Session session(Settings(), actions, 0);
  const double t = Boot(session, 0);
  session.OnBytes(t + 4, PromptLine(5));
  session.Interrupt();
  ASSERT_TRUE(session.RunOver());
  EXPECT_EQ(session.CloseReports(t + 5), 0);  // nothing failed and no stop was asked for
  EXPECT_EQ(session.summary().resets, 1u);
  EXPECT_EQ(session.summary().unfinished_cycle, 2u);
  EXPECT_EQ(session.summary().end, "interrupted");
}

// Nothing counted is nothing vouched for: a run that saw no whole cycle
// fails, however it ended.
TEST(SessionTest, ARunThatCountedNoCycleNeverPasses) {
  const struct {
    const char* what;
    std::function<void(Session&)> feed;
  } rows[] = {
      {"an empty log", [](Session& session) { session.OnEnd(0, "end of the log", false); }},
      {"firmware text only",
       [](Session& session) {
         session.OnBytes(1, kFirmwareLine);
         session.OnEnd(2, "end of the log", false);
       }},
      {"interrupted in the first countdown",
       [](Session& session) {
         session.OnBytes(1, kFirmwareLine);
         session.OnBytes(5, PromptLine(5));
         session.Interrupt();
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    RecordingActions actions;
    Session session(Settings(), actions, 0);
    row.feed(session);
    EXPECT_EQ(session.CloseReports(10), 1);
    EXPECT_EQ(session.summary().cycles, 0u);
    EXPECT_FALSE(session.summary().Passed());
  }
}

// A report whose writes succeed or fail as told, and which notes the verdict it was given.
class ScriptedReport : public ReportWriter {
 public:
  ScriptedReport(std::string path, bool healthy, bool finishes)
      : path_(std::move(path)), healthy_(healthy), finishes_(finishes) {}
  bool Add(const CycleRecord&) override { return healthy_; }
  bool WriteSummaryAndClose(const Summary& summary) override {
    passed_when_finished = summary.Passed();
    return finishes_;
  }
  std::string error() const override { return "cannot write " + path_; }
  std::optional<bool> passed_when_finished;

 private:
  std::string path_;
  bool healthy_;
  bool finishes_;
};

TEST(SessionTest, AReportThatCannotBeWrittenFailsTheRun) {
  const struct {
    bool healthy;   // the first report's writes so far
    bool finishes;  // its last write
    bool passed;
  } rows[] = {{true, true, true}, {false, true, false}, {true, false, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.healthy) + std::to_string(row.finishes));
    RecordingActions actions;
    Session session(Settings(), actions, 0);
    auto first = std::make_unique<ScriptedReport>("first.html", row.healthy, row.finishes);
    auto second = std::make_unique<ScriptedReport>("second.json", true, true);
    ScriptedReport& later = *second;
    session.AddReport(std::move(first));
    session.AddReport(std::move(second));
    const double t = Boot(session, 0);
    session.OnBytes(t + 4, PromptLine(5));
    session.Interrupt();
    EXPECT_EQ(session.CloseReports(t + 5), row.passed ? 0 : 1);
    EXPECT_EQ(later.passed_when_finished, row.passed);  // the report after it records the failure
    EXPECT_EQ(session.summary().write_error, row.passed ? "" : "cannot write first.html");
  }
}

TEST(SessionTest, GivesUpWhenEscNeverStopsTheCycle) {
  SessionSettings settings = Settings();
  settings.cycles = 1;
  RecordingActions actions;
  Session session(settings, actions, 0);
  double t = 0;
  for (int boot = 0; boot < 6 && !session.RunOver(); ++boot) t = Boot(session, t + 1);
  ASSERT_TRUE(session.RunOver());
  EXPECT_EQ(session.CloseReports(t), 1);
  EXPECT_EQ(session.summary().resets, 1u);
  EXPECT_EQ(session.summary().anomalies, 3u);  // three cycles that ignored ESC
  EXPECT_FALSE(session.summary().stop_confirmed);
  EXPECT_EQ(actions.escs, 3 * 4);  // prompts 5..2 of each: none while prompt 1 shows
}

TEST(SessionTest, HangEndsTheRunAndKeepsTheCycleLog) {
  TempDir dir;
  SessionSettings settings = Settings();
  settings.log_dir = dir.path() + "/logs";
  settings.cycles = 10;  // a stop the hang comes before
  RecordingActions actions;
  Session session(settings, actions, 0);
  std::string error;
  ASSERT_TRUE(session.OpenLogs(error)) << error;
  double t = Boot(session, 0);
  session.OnBytes(t + 2, "BdsDxe: failed to load Boot0001\r\n");
  session.OnTick(t + 62);
  ASSERT_TRUE(session.RunOver());
  EXPECT_EQ(session.CloseReports(t + 62), 1);
  EXPECT_EQ(session.summary().hangs, 1u);
  EXPECT_TRUE(session.summary().stop_requested);
  EXPECT_FALSE(session.summary().stop_attempted);  // no ESC was typed: nothing to say of a stop
  EXPECT_TRUE(actions.recoveries.empty());

  std::ifstream hang_log(settings.log_dir + "/cycle-000002-hang.log");
  std::stringstream text;
  text << hang_log.rdbuf();
  EXPECT_NE(text.str().find("BdsDxe: failed to load Boot0001"), std::string::npos);
  EXPECT_EQ(text.str().find(countdown::kPromptHead), std::string::npos);  // cycle 1's countdown is not its log
  std::ifstream console(settings.log_dir + "/console.log");
  std::stringstream whole;
  whole << console.rdbuf();
  EXPECT_NE(whole.str().find("[     4.000] " + PromptText(5)), std::string::npos);
}

TEST(SessionTest, RecoveryCommandRunsAfterAHangAndCountingGoesOn) {
  SessionSettings settings = Settings();
  settings.recover_on_hang = true;
  settings.cycles = 2;
  RecordingActions actions;
  Session session(settings, actions, 0);
  session.OnTick(61);  // nothing ever came: cycle 1 hangs
  ASSERT_EQ(actions.recoveries, (std::vector<std::uint64_t>{1}));
  EXPECT_FALSE(session.RunOver());
  session.OnRecovered(70, "exited with status 0");
  double t = Boot(session, 71);
  // Cycle 2 completes: one whole cycle, the hang none (--cycles counts whole cycles).
  t = Boot(session, t + 3);
  EXPECT_EQ(actions.escs, 0);
  session.OnBytes(t + 3, PromptLine(5));  // cycle 3 completes: two whole cycles
  EXPECT_EQ(actions.escs, 1);
  EXPECT_EQ(session.summary().hangs, 1u);
  EXPECT_EQ(session.summary().resets, 2u);
  session.OnTick(t + 20);
  ASSERT_TRUE(session.RunOver());
  EXPECT_EQ(session.CloseReports(t + 20), 1);  // the hang fails the run, even when recovered
}

// A board that froze in the middle of a line, and was power cycled: the
// line belongs to the hung cycle. The next boot's first line end must not
// complete it into the cycle after the recovery (a prompt 4 there, then
// "missing prompts 3, 2, 1": an anomaly the board never had).
TEST(SessionTest, ALineCutOffByAHangStaysInTheHungCycle) {
  const struct {
    const char* name;
    std::string cut_off;
  } cases[] = {
      {"a whole prompt without its line end", PromptText(4)},
      {"part of a prompt", PromptText(4).substr(0, 17)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionSettings settings = Settings();
    settings.recover_on_hang = true;
    RecordingActions actions;
    Session session(settings, actions, 0);
    double t = Boot(session, 0);
    session.OnBytes(t + 2, kFirmwareLine);
    session.OnBytes(t + 6, PromptLine(5));
    session.OnBytes(t + 7, c.cut_off);
    session.OnTick(t + 70);
    ASSERT_EQ(actions.recoveries.size(), 1u);
    session.OnRecovered(t + 75, "exited with status 0");
    t = Boot(session, t + 76);
    t = Boot(session, t + 3);
    EXPECT_EQ(session.summary().hangs, 1u);
    EXPECT_EQ(session.summary().anomalies, 0u);
    EXPECT_EQ(session.summary().resets, 2u);
  }
}

// A slow boot is not a hang: the run counts on, keeps the cycle's log like an
// anomaly's, and fails at the end. Asked to, the recovery command takes it,
// and the rest of that countdown is not taken for a new cycle.
TEST(SessionTest, ASlowBootFailsTheRunAtTheEndOrGoesToTheRecoveryCommand) {
  for (const bool recover : {false, true}) {
    SCOPED_TRACE(recover);
    TempDir dir;
    SessionSettings settings = Settings();
    settings.log_dir = dir.path() + "/logs";
    settings.tracker.max_boot_time = 10;
    settings.tracker.recover_slow_boot = recover;
    settings.recover_on_hang = recover;
    settings.cycles = 3;
    RecordingActions actions;
    Session session(settings, actions, 0);
    std::string error;
    ASSERT_TRUE(session.OpenLogs(error)) << error;
    double t = Boot(session, 0);    // cycle 1: boot 4 s
    t = Boot(session, t, 1, 12.5);  // cycle 2: boot 13.5 s (12.5 s and the countdown's last second)
    if (recover) {
      EXPECT_EQ(actions.recoveries, (std::vector<std::uint64_t>{2}));
      session.OnRecovered(t + 1, "exited with status 0");
    }
    t = Boot(session, t + 2);  // cycle 3
    t = Boot(session, t, 5);   // cycle 4's first prompt: cycle 3 done, ESC
    EXPECT_EQ(actions.escs, 1);
    session.OnTick(t + 20);
    ASSERT_TRUE(session.RunOver());
    EXPECT_EQ(session.summary().end, "stop confirmed");
    EXPECT_EQ(session.CloseReports(t + 20), 1);
    const Summary& summary = session.summary();
    EXPECT_EQ(summary.slow_boots, 1u);
    EXPECT_EQ(summary.hangs, 0u);
    EXPECT_EQ(summary.anomalies, 0u);
    EXPECT_EQ(summary.resets, 2u);
    EXPECT_EQ(summary.stopped, 1u);
    EXPECT_TRUE(summary.stop_confirmed);
    if (!recover) EXPECT_TRUE(actions.recoveries.empty());
    std::ifstream slow_log(settings.log_dir + "/cycle-000002-slow-boot.log");
    std::stringstream text;
    text << slow_log.rdbuf();
    EXPECT_NE(text.str().find(PromptText(5)), std::string::npos);
  }
}

// The devices line before each countdown, held to the first cycle's or to a
// given baseline: a cycle that differs, or shows none, fails on its own, its
// log kept like an anomaly's; the run counts on and fails at the end.
TEST(SessionTest, ADeviceChangeFailsItsCycleAndTheRun) {
  const std::string with_stick = "blk:3/0A1B2C3D,pci:9/11111111,usb:1/5E0C11A2,net:1/22222222,gop:1/33333333";
  const std::string without = "blk:2/0A1B0000,pci:9/11111111,usb:0/00000000,net:1/22222222,gop:1/33333333";
  const auto devices_line = [](const std::string& inventory) {
    return "\x1b[0mreboot-stress: devices dev=" + inventory + "\r\n";
  };
  struct Case {
    const char* what;
    std::optional<std::string> given;
    std::vector<std::optional<std::string>> boots;  // each boot's inventory; none: no line
    std::vector<Outcome> outcomes;
    std::string baseline_from;
  };
  const Case cases[] = {
      {"the stick gone in cycle 3",
       std::nullopt,
       {with_stick, with_stick, without, with_stick},
       {Outcome::kReset, Outcome::kReset, Outcome::kDeviceChange, Outcome::kReset},
       "cycle 1"},
      {"a line lost in cycle 2",
       std::nullopt,
       {with_stick, std::nullopt, with_stick, with_stick},
       {Outcome::kReset, Outcome::kDeviceChange, Outcome::kReset, Outcome::kReset},
       "cycle 1"},
      {"a baseline without the stick",
       without,
       {with_stick, without, without, without},
       {Outcome::kDeviceChange, Outcome::kReset, Outcome::kReset, Outcome::kReset},
       "--device-baseline"},
      {"no devices line at all",
       std::nullopt,
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       {Outcome::kReset, Outcome::kReset, Outcome::kReset, Outcome::kReset},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    SessionSettings settings = Settings();
    settings.log_dir = dir.path() + "/logs";
    if (c.given) settings.device_baseline = journal::ParseDeviceInventory(*c.given);
    RecordingActions actions;
    Session session(settings, actions, 0);
    std::string error;
    ASSERT_TRUE(session.OpenLogs(error)) << error;
    std::vector<Outcome> outcomes;
    std::unique_ptr<ReportWriter> report = OpenJsonReport(dir.path() + "/r.json", ReportContext{"test", "", {}}, error);
    ASSERT_TRUE(report) << error;
    session.AddReport(std::move(report));
    double t = 0;
    for (const std::optional<std::string>& inventory : c.boots) {
      session.OnBytes(t, kFirmwareLine);
      if (inventory) session.OnBytes(t + 1, devices_line(*inventory));
      t = Boot(session, t + 2, countdown::kLastPromptSeconds, 1);
    }
    t = Boot(session, t, 5);  // the next countdown ends the last cycle
    session.OnEnd(t + 1, "end of the log", false);
    EXPECT_EQ(session.CloseReports(t + 1), c.baseline_from.empty() ? 0 : 1);
    const Summary& summary = session.summary();
    const std::size_t changes = std::count(c.outcomes.begin(), c.outcomes.end(), Outcome::kDeviceChange);
    EXPECT_EQ(summary.device_changes, changes);
    EXPECT_EQ(summary.resets, c.outcomes.size() - changes);
    EXPECT_EQ(summary.device_baseline_from, c.baseline_from);
    const json written = json::parse(ReadFile(dir.path() + "/r.json"));
    ASSERT_EQ(written["cycles"].size(), c.outcomes.size());
    for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
      EXPECT_EQ(written["cycles"][i]["outcome"], OutcomeName(c.outcomes[i])) << "cycle " << i + 1;
      if (c.outcomes[i] == Outcome::kDeviceChange) {
        EXPECT_TRUE(fs::exists(settings.log_dir + "/cycle-00000" + std::to_string(i + 1) + "-device-change.log"));
      }
    }
    if (!c.baseline_from.empty()) {
      EXPECT_EQ(written["summary"]["device_baseline"]["from"], c.baseline_from);
    } else {
      EXPECT_TRUE(written["summary"]["device_baseline"].is_null());
    }
  }
}

TEST(SessionTest, ConsoleLostMidRunFailsTheRun) {
  RecordingActions actions;
  Session session(Settings(), actions, 0);
  const double t = Boot(session, 0);
  Boot(session, t + 1, 3);
  session.OnEnd(t + 9, "QEMU exited with status 1", true);
  EXPECT_EQ(session.CloseReports(t + 9), 1);
  EXPECT_EQ(session.summary().unfinished_cycle, 2u);
  EXPECT_EQ(session.summary().end, "QEMU exited with status 1");
}

TEST(SessionTest, HundredThousandCyclesInBoundedMemory) {
  TempDir dir;
  SessionSettings settings = Settings();
  RecordingActions actions;
  Session session(settings, actions, 0);
  std::string error;
  auto json = OpenJsonReport(dir.path() + "/report.json", {"synthetic", "now", std::nullopt}, error);
  auto csv = OpenCsvReport(dir.path() + "/report.csv", {}, error);
  ASSERT_TRUE(json && csv) << error;
  session.AddReport(std::move(json));
  session.AddReport(std::move(csv));

  constexpr int kCycles = 100000;
  std::size_t retained_at_10000 = 0;
  double t = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    t = Boot(session, t + 1, 1, 3 + (cycle % 7));
    if (cycle == 10000) retained_at_10000 = session.RetainedBytes();
  }
  Boot(session, t + 1);  // its first prompt closes the last counted cycle
  const std::size_t retained_at_end = session.RetainedBytes();
  EXPECT_EQ(session.CloseReports(t + 10), 0);
  EXPECT_EQ(session.summary().resets, static_cast<std::uint64_t>(kCycles));
  EXPECT_DOUBLE_EQ(session.summary().boot_min, 4.0);  // 3 s + the final second of the countdown
  EXPECT_DOUBLE_EQ(session.summary().boot_max, 10.0);
  // Only the recent-output window for failure logs is of any size, and it is capped.
  EXPECT_LE(retained_at_end, retained_at_10000 + 1024);
  EXPECT_LE(retained_at_end, (1u << 20) + 16384);

  std::ifstream report(dir.path() + "/report.json");
  const auto parsed = nlohmann::json::parse(report);
  ASSERT_EQ(parsed["cycles"].size(), static_cast<std::size_t>(kCycles));
  EXPECT_EQ(parsed["cycles"][kCycles - 1]["cycle"], kCycles);
  EXPECT_EQ(parsed["summary"]["resets"], kCycles);
}

// A console captured from QEMU booting the real image: two whole cycles, then
// ESC typed during the third countdown and the firmware's setup screen.
TEST(SessionTest, CapturedQemuConsoleGivesTheSameCyclesHoweverItIsRead) {
  std::ifstream file(std::string(CYCLE_MONITOR_DATA) + "/qemu-two-cycles-then-esc.log", std::ios::binary);
  std::stringstream captured;
  captured << file.rdbuf();
  const std::string log = captured.str();
  ASSERT_FALSE(log.empty());
  for (std::size_t chunk : {1u, 17u, 65536u}) {
    SCOPED_TRACE(chunk);
    SessionSettings settings = Settings();
    settings.can_type = false;
    settings.tracker.boot_seen_from_start = false;
    RecordingActions actions;
    Session session(settings, actions, 0);
    LogReplayReader reader;
    reader.Detect(log);
    ASSERT_TRUE(reader.timed());
    double last = 0;
    const LogReplayReader::Sink sink = [&](double time, std::string_view bytes) {
      last = time;
      session.OnBytes(time, bytes);
    };
    for (std::size_t at = 0; at < log.size(); at += chunk) reader.Feed(std::string_view(log).substr(at, chunk), sink);
    reader.FlushPartialLine(sink);
    session.OnEnd(last, "end of the log", false);
    EXPECT_EQ(session.CloseReports(last), 0);
    const Summary& summary = session.summary();
    EXPECT_EQ(summary.resets, 2u);
    EXPECT_EQ(summary.cycles, 2u);
    EXPECT_EQ(summary.unfinished_cycle, 3u);  // the stop cannot be confirmed from a log
    ASSERT_EQ(summary.boots_timed, 1u);       // cycle 1 booted before the log's first line
    EXPECT_NEAR(*summary.last_boot, 17.324 - 10.401, 1e-9);
  }
}

// What the live machine does, in milliseconds since power-on.
using Script = std::multimap<long, std::function<void(Session&, double)>>;

// Runs `script` as a live run would see it: the clock ticking every 100 ms
// between the console's events, up to `end_ms` or the run's end.
void RunLive(Session& session, const Script& script, long end_ms) {
  auto next = script.begin();
  for (long ms = 0; ms <= end_ms && !session.RunOver(); ++ms) {
    for (; next != script.end() && next->first == ms && !session.RunOver(); ++next) next->second(session, ms / 1000.0);
    if (ms % 100 == 0 && !session.RunOver()) session.OnTick(ms / 1000.0);
  }
}

// The same with the monitor stalled from `from_ms` to `to_ms`: no tick
// runs, and what the machine sends meanwhile is read when the stall ends,
// with that time, after the run loop has told the session of the stall.
void RunLiveWithStall(Session& session, const Script& script, long end_ms, long from_ms, long to_ms) {
  auto next = script.begin();
  for (long ms = 0; ms <= end_ms && !session.RunOver(); ++ms) {
    if (ms > from_ms && ms < to_ms) continue;
    if (ms == to_ms) session.OnStall(to_ms / 1000.0, (to_ms - from_ms) / 1000.0);
    for (; next != script.end() && next->first <= ms && !session.RunOver(); ++next) next->second(session, ms / 1000.0);
    if (ms % 100 == 0 && !session.RunOver()) session.OnTick(ms / 1000.0);
  }
}

json Replay(const std::string& log, const std::string& report_path, SessionSettings settings) {
  asio::io_context io;
  ReplayConsole console(log);
  EXPECT_FALSE(console.Open(io).has_value());
  ApplyConsoleTraits(console.Traits(), ReplayChoices{}, settings);
  RunLoop run(io, console, {}, settings.tracker.hang_timeout);
  Session session(settings, run, 0);
  std::string error;
  session.AddReport(OpenJsonReport(report_path, ReportContext{"replay", "", std::nullopt}, error));
  EXPECT_TRUE(session.OpenLogs(error)) << error;  // with settings.log_dir: the replay's own console log
  run.Run(session);
  return json::parse(ReadFile(report_path));
}

// A live run's console log, replayed, gives the cycles the live run gave:
// the same outcomes, boot times, end times and stop, with what only the live
// run saw (QEMU's resets, ESC typed, the clock's decisions, a recovery)
// carried in the log.
TEST(ReplayEquivalenceTest, AReplayedLiveLogGivesTheSameCyclesAndStop) {
  TempDir dir;
  // The live run: QEMU-like (resets reported, boot seen from power-on), a
  // recovery command after a hang, and a stop after two cycles.
  SessionSettings live_settings;
  live_settings.tracker.boot_seen_from_start = true;
  live_settings.tracker.resets_reported = true;
  live_settings.tracker.hang_timeout = 20;
  live_settings.tracker.stop_timeout = 8;
  live_settings.cycles = 2;  // whole cycles: the hang is not one
  live_settings.recover_on_hang = true;
  live_settings.log_dir = dir.path() + "/live";

  const auto bytes = [](std::string text) {
    return [text](Session& session, double time) { session.OnBytes(time, text); };
  };
  const auto reset = [](Session& session, double time) { session.OnReset(time); };
  Script script;
  auto countdown = [&](long from_ms) {
    // Each prompt arrives in two pieces, as a serial line delivers it.
    for (int s : WholeCountdown()) {
      const std::string prompt = PromptLine(s);
      script.emplace(from_ms, bytes(prompt.substr(0, 20)));
      script.emplace(from_ms + 3, bytes(prompt.substr(20)));
      from_ms += 1000;
    }
  };
  script.emplace(1000, bytes("BdsDxe: starting Boot0001\r\n"));
  countdown(4321);
  script.emplace(9333, reset);  // QEMU says so; the console shows nothing
  // Cycle 2 hangs in the middle of a line: the clock decides while the
  // line is open, and the recovery brings it back.
  script.emplace(11000, bytes("BdsDxe: loadi"));
  script.emplace(29500, [](Session& session, double time) { session.OnRecovered(time, "exited with status 0"); });
  script.emplace(31000, bytes("ng Boot0001\r\nBdsDxe: starting Boot0001\r\n"));
  countdown(35250);
  script.emplace(40100, reset);
  // Cycle 4: three cycles are done, so ESC goes at its first prompt; the
  // countdown goes on once more before the application reads it.
  script.emplace(41000, bytes("BdsDxe: starting Boot0001\r\n"));
  script.emplace(45500, bytes(PromptLine(5)));
  script.emplace(46500, bytes(PromptLine(4)));
  script.emplace(46900, bytes("BdsDxe: loading Boot0000 \"UiApp\"\r\n"));

  RecordingActions actions;
  Session live(live_settings, actions, 0);
  std::string error;
  ASSERT_TRUE(live.OpenLogs(error)) << error;
  live.AddReport(OpenJsonReport(dir.path() + "/live.json", ReportContext{"live", "", 3}, error));
  RunLive(live, script, 120000);
  ASSERT_TRUE(live.RunOver());
  EXPECT_EQ(live.CloseReports(60), 1);  // the hang fails the run
  EXPECT_EQ(actions.recoveries, std::vector<std::uint64_t>{2});
  EXPECT_EQ(actions.escs, 2);
  // What only the live run knew of itself is in its log's header.
  const std::string live_log = ReadFile(live_settings.log_dir + "/console.log");
  const std::string live_header = live_log.substr(0, live_log.find('\n'));
  EXPECT_NE(live_header.find(" stop_requested=1 recovery=1"), std::string::npos) << live_header;
  const json live_report = json::parse(ReadFile(dir.path() + "/live.json"));
  ASSERT_EQ(live_report["cycles"].size(), 4u) << live_report.dump(2);
  EXPECT_EQ(live_report["cycles"][1]["outcome"], "hang");
  EXPECT_EQ(live_report["cycles"][3]["outcome"], "stopped");

  // The replay, with none of the live run's settings given again.
  SessionSettings replay_settings;
  const json replayed = Replay(live_settings.log_dir + "/console.log", dir.path() + "/replay.json", replay_settings);
  EXPECT_EQ(replayed["cycles"], live_report["cycles"]);
  for (const char* field : {"resets", "stopped", "hangs", "anomalies", "stop", "passed"}) {
    EXPECT_EQ(replayed["summary"][field], live_report["summary"][field]) << field;
  }
  EXPECT_EQ(replayed["summary"]["stop"]["confirmed"], true);

  // A log replayed with its marks keeps them in its own console log.
  SessionSettings again;
  again.log_dir = dir.path() + "/again";
  Replay(live_settings.log_dir + "/console.log", dir.path() + "/again.json", again);
  const json twice = Replay(again.log_dir + "/console.log", dir.path() + "/twice.json", SessionSettings{});
  EXPECT_EQ(twice["cycles"], live_report["cycles"]);
}

// The monitor stalls for 30 s in cycle 2's countdown while the machine goes
// on through three more boots. Nothing is blamed on the machine: no deadline
// counts the stall, the cycles it fell in say so and time no boot across it,
// no ESC goes to a countdown read late, and a replay of the log agrees.
class StallTest : public ::testing::Test {
 protected:
  SessionSettings LiveSettings() {
    SessionSettings settings;
    settings.tracker.boot_seen_from_start = true;
    settings.tracker.join_mid_countdown = false;
    settings.tracker.hang_timeout = 20;  // a prompt 10 s overdue is a hang
    settings.tracker.stop_timeout = 8;
    settings.log_dir = dir.path() + "/live";
    return settings;
  }
  // A boot at `at_ms`: firmware, then prompts from 5 down to `last` a second apart.
  void Boot(long at_ms, int last = 1) {
    script.emplace(at_ms, [](Session& session, double time) { session.OnBytes(time, kFirmwareLine); });
    for (int s = 5; s >= last; --s) {
      script.emplace(at_ms + 3500 + (5 - s) * 1000,
                     [s](Session& session, double time) { session.OnBytes(time, PromptLine(s)); });
    }
  }
  json Report(const std::string& path) { return json::parse(ReadFile(path)); }

  TempDir dir;
  Script script;
  RecordingActions actions;
};

TEST_F(StallTest, AStallIsTheMonitorsNotTheMachines) {
  SessionSettings settings = LiveSettings();
  settings.cycles = 3;
  for (long at : {1000, 9500, 18500, 27500, 36500, 45500}) Boot(at, at == 45500 ? 4 : 1);
  // Cycle 6 read the ESC typed at its first prompt: the firmware's menu follows.
  script.emplace(50000, [](Session& session, double time) { session.OnBytes(time, "BdsDxe: loading Boot0000\r\n"); });
  Session live(settings, actions, 0);
  std::string error;
  ASSERT_TRUE(live.OpenLogs(error)) << error;
  live.AddReport(OpenJsonReport(dir.path() + "/live.json", ReportContext{"live", "", 3}, error));
  RunLiveWithStall(live, script, 90000, 13500, 43500);
  ASSERT_TRUE(live.RunOver());
  EXPECT_EQ(live.CloseReports(90), 0);
  EXPECT_EQ(actions.escs, 2);  // at cycle 6's prompts 5 and 4, none at those read late
  const json report = Report(dir.path() + "/live.json");
  ASSERT_EQ(report["cycles"].size(), 6u) << report.dump(1);
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i + 1);
    const json& cycle = report["cycles"][i];
    EXPECT_EQ(cycle["outcome"], i < 5 ? "reset" : "stopped");
    const bool touched = i >= 1 && i <= 4;  // cycles 2 to 5 ran while the monitor did not
    EXPECT_EQ(
        cycle.value("reason", ""),
        touched ? "the monitor was stalled 30 s in this cycle: its times are when the monitor read the output" : "");
    // Boots that began before the stall ended and showed their prompt after it are not timed.
    EXPECT_EQ(cycle["boot_time_s"].is_null(), i >= 2 && i <= 4) << cycle.dump();
  }
  EXPECT_EQ(report["summary"]["monitor_stalls"], 1);
  EXPECT_EQ(report["summary"]["monitor_stalled_s"], 30.0);
  EXPECT_EQ(report["summary"]["passed"], true);
  const std::string log = ReadFile(settings.log_dir + "/console.log");
  EXPECT_NE(log.find("[    43.500]#stall 30.000\n"), std::string::npos) << log;

  // The log replayed, without the live run's settings, gives the same cycles.
  const json replayed = Replay(settings.log_dir + "/console.log", dir.path() + "/replay.json", SessionSettings{});
  EXPECT_EQ(replayed["cycles"], report["cycles"]);
  EXPECT_EQ(replayed["summary"]["monitor_stalls"], 1);
}

// A machine that really hung while the monitor was stalled is still caught,
// once it has been silent for the whole prompt timeout on the monitor's own
// clock after the stall.
TEST_F(StallTest, AMachineThatHungDuringAStallIsStillCaught) {
  Boot(1000);
  Boot(9500, 5);  // cycle 2 shows prompt 5, then nothing
  Session live(LiveSettings(), actions, 0);
  std::string error;
  live.AddReport(OpenJsonReport(dir.path() + "/live.json", ReportContext{"live", "", std::nullopt}, error));
  RunLiveWithStall(live, script, 90000, 13500, 43500);
  ASSERT_TRUE(live.RunOver());
  EXPECT_EQ(live.CloseReports(90), 1);
  const json report = Report(dir.path() + "/live.json");
  ASSERT_EQ(report["cycles"].size(), 2u);
  const json& hung = report["cycles"][1];
  EXPECT_EQ(hung["outcome"], "hang");
  // Prompt 5 at 13 s; the 10 s of the prompt timeout run from there, less the
  // stall and its catch-up second, [13.5 s, 44.5 s].
  EXPECT_EQ(hung["ended_at_s"], 54.1);
  EXPECT_EQ(hung["reason"],
            "prompt 4 overdue: nothing for 10 s after prompt 5; "
            "the monitor was stalled 30 s in this cycle: its times are when the monitor read the output");
}

}  // namespace
}  // namespace cycle_monitor
