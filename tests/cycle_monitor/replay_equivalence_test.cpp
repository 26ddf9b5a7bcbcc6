// A live run's console log, replayed, gives the cycles the live run gave:
// the same outcomes, boot times, end times and stop, with what only the live
// run saw (QEMU's resets, ESC typed, the clock's decisions, a recovery)
// carried in the log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "tools/cycle-monitor/replay_console.h"
#include "tools/cycle-monitor/report.h"
#include "tools/cycle-monitor/run_loop.h"
#include "tools/cycle-monitor/session.h"

namespace cycle_monitor {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class RecordingActions : public SessionActions {
 public:
  void SendEsc() override { ++escs; }
  void StartRecovery(const CycleRecord& hung, const std::string&) override { recoveries.push_back(hung.number); }
  int escs = 0;
  std::vector<std::uint64_t> recoveries;
};

class TempDir {
 public:
  TempDir() {
    std::string name = (fs::temp_directory_path() / "cycle-monitor-replay.XXXXXX").string();
    path = mkdtemp(name.data());
  }
  ~TempDir() { fs::remove_all(path); }
  std::string path;
};

std::string Prompt(int seconds) {
  return "Press ESC in " + std::to_string(seconds) + " second to terminal stress...\r\n";
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// What the live machine does, in milliseconds since power-on.
using Script = std::multimap<long, std::function<void(Session&, double)>>;

// Runs `script` as a live run would see it: the clock ticking every 100 ms
// between the console's events, up to `end_ms` or the run's end.
void RunLive(Session& session, const Script& script, long end_ms) {
  auto next = script.begin();
  for (long ms = 0; ms <= end_ms && !session.Done(); ++ms) {
    for (; next != script.end() && next->first == ms && !session.Done(); ++next) next->second(session, ms / 1000.0);
    if (ms % 100 == 0 && !session.Done()) session.OnTick(ms / 1000.0);
  }
}

json Replay(const std::string& log, const std::string& report_path, SessionSettings settings) {
  asio::io_context io;
  ReplayConsole console(log, ReplayChoices{});
  EXPECT_FALSE(console.Open(io).has_value());
  console.Adjust(settings);
  RunLoop run(io, console, {}, settings.tracker.hang_timeout);
  Session session(settings, run, 0);
  std::string error;
  session.AddReport(OpenJsonReport(report_path, ReportContext{"replay", "", std::nullopt}, error));
  run.Run(session);
  return json::parse(ReadFile(report_path));
}

TEST(ReplayEquivalenceTest, AReplayedLiveLogGivesTheSameCyclesAndStop) {
  TempDir dir;
  // The live run: QEMU-like (resets reported, boot seen from power-on), a
  // recovery command after a hang, and a stop after two cycles.
  SessionSettings live_settings;
  live_settings.tracker.boot_seen_from_start = true;
  live_settings.tracker.resets_reported = true;
  live_settings.tracker.hang_timeout = 20;
  live_settings.tracker.stop_timeout = 8;
  live_settings.cycles = 3;  // the hang counts too
  live_settings.recover_on_hang = true;
  live_settings.log_dir = dir.path + "/live";

  const auto bytes = [](std::string text) {
    return [text](Session& session, double time) { session.OnBytes(time, text); };
  };
  const auto reset = [](Session& session, double time) { session.OnReset(time); };
  Script script;
  auto countdown = [&](long from_ms) {
    // Each prompt arrives in two pieces, as a serial line delivers it.
    for (int s = 5; s >= 1; --s, from_ms += 1000) {
      const std::string prompt = Prompt(s);
      script.emplace(from_ms, bytes(prompt.substr(0, 20)));
      script.emplace(from_ms + 3, bytes(prompt.substr(20)));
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
  script.emplace(45500, bytes(Prompt(5)));
  script.emplace(46500, bytes(Prompt(4)));
  script.emplace(46900, bytes("BdsDxe: loading Boot0000 \"UiApp\"\r\n"));

  RecordingActions actions;
  Session live(live_settings, actions, 0);
  std::string error;
  ASSERT_TRUE(live.OpenLogs(error)) << error;
  live.AddReport(OpenJsonReport(dir.path + "/live.json", ReportContext{"live", "", 3}, error));
  RunLive(live, script, 120000);
  ASSERT_TRUE(live.Done());
  EXPECT_EQ(live.Finish(60), 1);  // the hang fails the run
  EXPECT_EQ(actions.recoveries, std::vector<std::uint64_t>{2});
  EXPECT_EQ(actions.escs, 2);
  const json live_report = json::parse(ReadFile(dir.path + "/live.json"));
  ASSERT_EQ(live_report["cycles"].size(), 4u) << live_report.dump(2);
  EXPECT_EQ(live_report["cycles"][1]["outcome"], "hang");
  EXPECT_EQ(live_report["cycles"][3]["outcome"], "stopped");

  // The replay, with none of the live run's settings given again.
  SessionSettings replay_settings;
  const json replayed = Replay(live_settings.log_dir + "/console.log", dir.path + "/replay.json", replay_settings);
  EXPECT_EQ(replayed["cycles"], live_report["cycles"]);
  for (const char* field : {"resets", "stopped", "hangs", "anomalies", "stop", "passed"}) {
    EXPECT_EQ(replayed["summary"][field], live_report["summary"][field]) << field;
  }
  EXPECT_EQ(replayed["summary"]["stop"]["confirmed"], true);

  // A log replayed with its marks keeps them in its own console log.
  SessionSettings again;
  again.log_dir = dir.path + "/again";
  const json twice = [&] {
    asio::io_context io;
    ReplayConsole console(live_settings.log_dir + "/console.log", ReplayChoices{});
    EXPECT_FALSE(console.Open(io).has_value());
    console.Adjust(again);
    RunLoop run(io, console, {}, again.tracker.hang_timeout);
    Session session(again, run, 0);
    EXPECT_TRUE(session.OpenLogs(error)) << error;
    run.Run(session);
    return Replay(again.log_dir + "/console.log", dir.path + "/twice.json", SessionSettings{});
  }();
  EXPECT_EQ(twice["cycles"], live_report["cycles"]);
}

}  // namespace
}  // namespace cycle_monitor
