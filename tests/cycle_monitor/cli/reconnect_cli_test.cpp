// A network console that goes away: a console server restarted in mid-run,
// one that never comes back, one that is down when the run starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/cycle_monitor/cli/fake_console_server.h"
#include "tests/cycle_monitor/cli/run_program.h"

namespace cycle_monitor_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

void ExpectOneOutageAndARunThatPasses(bool clients_first) {
  TempDir dir;
  const std::string& d = dir.path();
  FakeConsoleServer server;
  server.DieDuringBoot(2, 2.0, clients_first);
  server.Serve(12, -1, "");
  // A hang timeout shorter than the outage and its retries: no deadline may count the time away.
  const auto result =
      RunProgram({CYCLE_MONITOR, "--tcp", server.Address(), "--reconnect", "30", "--cycles", "5", "--hang-timeout", "3",
                  "--stop-timeout", "1.5", "--json", d + "/r.json", "--log-dir", d + "/logs"},
                 d);
  server.Join();
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  const json report = json::parse(ReadFile(d + "/r.json"));
  const json& outages = report["summary"]["console_outages"];
  ASSERT_EQ(outages["count"], 1) << report.dump();
  EXPECT_EQ(outages["listed"][0]["back"], true);
  EXPECT_GE(outages["listed"][0]["length_s"].get<double>(), 2.0);
  EXPECT_LT(outages["listed"][0]["length_s"].get<double>(), 30.0);
  EXPECT_EQ(report["summary"]["hangs"], 0) << report.dump();
  EXPECT_EQ(report["summary"]["anomalies"], 0) << report.dump();
  EXPECT_EQ(report["summary"]["broken_off"], false);
  int marked = 0;
  for (const json& cycle : report["cycles"]) {
    if (!cycle.contains("console_away_s")) continue;
    ++marked;
    EXPECT_TRUE(cycle["boot_time_s"].is_null()) << cycle.dump();
    EXPECT_NE(cycle.value("reason", "").find("the console was away"), std::string::npos) << cycle.dump();
  }
  EXPECT_GE(marked, 1) << report.dump();
  EXPECT_NE(result.out.find("the console was away 1 time"), std::string::npos) << result.out;
  const std::string log = ReadFile(d + "/logs/console.log");
  EXPECT_NE(log.find("]#away the console closed"), std::string::npos) << log;
  EXPECT_NE(log.find("]#back "), std::string::npos) << log;

  const auto replay = RunProgram({CYCLE_MONITOR, "--replay", d + "/logs/console.log", "--json", d + "/replay.json"}, d);
  EXPECT_EQ(replay.exit_status, 0) << replay.out;
  const json replayed = json::parse(ReadFile(d + "/replay.json"));
  ASSERT_TRUE(replayed["summary"].contains("console_outages")) << replayed.dump();
  EXPECT_EQ(replayed["summary"]["console_outages"], outages);
  EXPECT_EQ(replayed["summary"]["cycles"], report["summary"]["cycles"]);
}

// The server dies in the countdown of the machine's third boot and is back
// 2 s later, the machine rebooted meanwhile. The run goes on, passes, and
// says where the console was away, once, however the server went (its
// listener first, or its clients first: then the monitor's quick try is
// taken and reset by the server on its way down); the cycles the outage
// fell in are marked and not timed. Its console log, replayed, tells the
// same story.
TEST(CliReconnectTest, AConsoleServerBackWithinTheBoundKeepsTheRunGoing) {
  for (const bool clients_first : {false, true}) {
    SCOPED_TRACE(clients_first ? "clients closed first" : "listener closed first");
    ExpectOneOutageAndARunThatPasses(clients_first);
  }
}

// A server that stays away past the bound: the run is lost, never passed,
// and its reports say how long the console was gone.
TEST(CliReconnectTest, AConsoleAwayPastTheBoundLosesTheRun) {
  TempDir dir;
  const std::string& d = dir.path();
  FakeConsoleServer server;
  server.DieDuringBoot(2, -1);
  server.Serve(12, -1, "");
  const auto result = RunProgram(
      {CYCLE_MONITOR, "--tcp", server.Address(), "--reconnect", "2", "--json", d + "/r.json", "--log-dir", d + "/logs"},
      d);
  server.Join();
  EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
  const json report = json::parse(ReadFile(d + "/r.json"));
  const json& summary = report["summary"];
  EXPECT_EQ(summary["passed"], false);
  EXPECT_EQ(summary["broken_off"], true);
  EXPECT_NE(summary["end"].get<std::string>().find("the console was lost"), std::string::npos) << summary.dump();
  ASSERT_EQ(summary["console_outages"]["count"], 1) << summary.dump();
  EXPECT_EQ(summary["console_outages"]["listed"][0]["back"], false);
  EXPECT_GE(summary["console_outages"]["listed"][0]["length_s"].get<double>(), 2.0);
  EXPECT_EQ(summary["hangs"], 0) << report.dump();
  EXPECT_NE(result.out.find("(lost)"), std::string::npos) << result.out;
}

// Down at the start: tried again instead of refused, and the run runs once
// the server is up. The last-run link moves only then: while the monitor
// waits, it still points at the run before.
TEST(CliReconnectTest, AConsoleServerDownAtTheStartIsWaitedFor) {
  TempDir dir;
  const std::string& d = dir.path();
  fs::create_directories(d + "/before");
  fs::create_directory_symlink(d + "/before", d + "/last");
  FakeConsoleServer server{FakeConsoleServer::Down{}};
  RunningProgram monitor(
      {CYCLE_MONITOR, "--tcp", server.Address(), "--reconnect", "60", "--cycles", "2", "--stop-timeout", "1.5",
       "--json", d + "/r.json", "--log-dir", d + "/now", "--last-link", d + "/last"},
      d);
  ASSERT_TRUE(RunningProgram::WaitFor(
      [&] { return ReadFile(d + "/program.out").find("trying again for up to 60") != std::string::npos; }, 30));
  EXPECT_EQ(fs::canonical(d + "/last"), fs::canonical(d + "/before"));
  EXPECT_FALSE(fs::exists(d + "/r.json"));
  server.StartListening();
  server.Serve(10, -1, "");
  const auto result = monitor.Wait();
  server.Join();
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_EQ(json::parse(ReadFile(d + "/r.json"))["summary"]["passed"], true);
  EXPECT_EQ(fs::canonical(d + "/last"), fs::canonical(d + "/now"));
}

}  // namespace
}  // namespace cycle_monitor_test
