// cycle-monitor --exec with a scripted console program: its standard input
// and output are the console, its standard error stays out of the monitor's
// output, its exit ends the console, and it is stopped with its children.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/countdown_prompt.h"
#include "tests/cycle_monitor/cli/run_program.h"

namespace cycle_monitor_test {
namespace {

using nlohmann::json;

// A console program as a BMC's serial-over-LAN client behaves: a banner on
// standard error, a helper process of its own, then the machine's boots.
// ESC stops the countdown; after BOOTS boots without one it fails and exits
// with STATUS. Arguments: BOOTS STATUS PID_FILE. A countdown's prompts are
// the lines of prompts.txt beside it.
constexpr const char* kConsoleProgram = R"(#!/bin/bash
boots=$1 status=$2
echo "[SOL Session operational.  Use ~? for help]" >&2
sleep 300 &
echo $! > "$3"
for ((boot = 0; boot < boots; boot++)); do
  printf 'BdsDxe: starting Boot0001 "UEFI Misc Device"\r\n'
  while IFS= read -r -u 3 prompt; do
    printf '%s\r\n' "$prompt"
    if IFS= read -r -s -n 1 -t 0.2 key && [ "$key" = $'\e' ]; then
      printf 'BdsDxe: loading Boot0000 "UiApp"\r\n'
      sleep 300  # stays connected until it is stopped
    fi
  done 3< "${0%/*}/prompts.txt"
  sleep 0.5
done
echo "Error: SOL payload already active on another session" >&2
exit "$status"
)";

// True once `pid` is gone (or only a zombie left for init to reap).
bool Gone(const std::string& pid) {
  for (int i = 0; i < 100; ++i) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const std::size_t close = line.rfind(')');
    if (close != std::string::npos && line.compare(close + 1, 3, " Z ") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class CliExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_.path() + "/sol.sh") << kConsoleProgram;
    std::ofstream prompts(dir_.path() + "/prompts.txt");
    for (int s : countdown_test::WholeCountdown()) prompts << countdown_test::PromptText(s) << "\n";
  }
  std::string Command(int boots, int status) const {
    return "bash '" + dir_.path() + "/sol.sh' " + std::to_string(boots) + " " + std::to_string(status) + " '" +
           pid_file() + "'";
  }
  std::string pid_file() const { return dir_.path() + "/helper.pid"; }

  TempDir dir_;
};

TEST_F(CliExecTest, CountsCyclesStopsWithEscAndStopsTheProgramWithItsChildren) {
  const std::string command = Command(10, 0);
  const auto result = RunProgram({CYCLE_MONITOR, "--exec", command, "--cycles", "1", "--stop-timeout", "1.5",
                                  "--hang-timeout", "5", "--json", dir_.path() + "/r.json"},
                                 dir_.path());
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  const json report = json::parse(ReadFile(dir_.path() + "/r.json"));
  EXPECT_EQ(report["source"], "exec " + command);
  ASSERT_EQ(report["cycles"].size(), 2u) << report.dump();
  EXPECT_EQ(report["cycles"][0]["outcome"], "reset");
  EXPECT_EQ(report["cycles"][1]["outcome"], "stopped");
  EXPECT_EQ(report["summary"]["stop"]["confirmed"], true);
  // The program's standard error did not get into the monitor's output.
  EXPECT_EQ(result.out.find("SOL Session"), std::string::npos) << result.out;
  EXPECT_EQ(result.err.find("SOL Session"), std::string::npos) << result.err;
  // The program's helper was stopped with it: the whole group went.
  const std::string helper = ReadFile(pid_file());
  ASSERT_FALSE(helper.empty());
  EXPECT_TRUE(Gone(helper.substr(0, helper.find('\n')))) << helper;
}

TEST_F(CliExecTest, ProgramExitIsTheConsoleGoingAwayWithItsStatusAndLastWords) {
  const auto result = RunProgram({CYCLE_MONITOR, "--exec", Command(2, 3), "--cycles", "5", "--hang-timeout", "5",
                                  "--json", dir_.path() + "/r.json"},
                                 dir_.path());
  EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
  const std::string why =
      "the console program exited with status 3: Error: SOL payload already active on another session";
  const json report = json::parse(ReadFile(dir_.path() + "/r.json"));
  EXPECT_EQ(report["summary"]["end"], why) << report.dump();
  EXPECT_EQ(report["summary"]["passed"], false);
  EXPECT_EQ(report["cycles"][0]["outcome"], "reset");
  EXPECT_NE(result.out.find(why), std::string::npos) << result.out;
  const std::string helper = ReadFile(pid_file());
  EXPECT_TRUE(Gone(helper.substr(0, helper.find('\n')))) << helper;
}

// A console program that starts a daemon of its own (an SOL session kept in
// the background, in a session of its own): it goes with the monitor too,
// whether the program ends by itself or the monitor is interrupted (Ctrl-C:
// SIGTERM would wait for a countdown to stop at, and this one shows none).
TEST_F(CliExecTest, ADaemonTheProgramStartedIsStoppedWithTheMonitor) {
  std::ofstream(dir_.path() + "/daemon.sh") << "setsid sleep 300 &\necho $! > \"$1\"\n"
                                               "[ \"$2\" = stay ] && exec sleep 300\nexit 0\n";
  for (const bool signalled : {false, true}) {
    SCOPED_TRACE(signalled ? "the monitor gets SIGINT" : "the program ends by itself");
    const std::string daemon_file = dir_.path() + (signalled ? "/daemon-2.pid" : "/daemon-1.pid");
    RunningProgram monitor({CYCLE_MONITOR, "--exec",
                            "bash '" + dir_.path() + "/daemon.sh' '" + daemon_file + "' " + (signalled ? "stay" : "go"),
                            "--hang-timeout", "30", "--json", dir_.path() + "/r.json"},
                           dir_.path());
    ASSERT_TRUE(RunningProgram::WaitFor([&] { return ReadFile(daemon_file).find('\n') != std::string::npos; }, 10));
    const std::string daemon = ReadFile(daemon_file).substr(0, ReadFile(daemon_file).find('\n'));
    if (signalled) kill(monitor.pid(), SIGINT);
    const ProgramResult result = monitor.Wait();
    if (!signalled) EXPECT_EQ(result.exit_status, 1) << result.out << result.err;  // the console went away
    EXPECT_LT(result.seconds, 20) << result.out;
    const bool gone = Gone(daemon);
    EXPECT_TRUE(gone) << "daemon " << daemon << " outlived the monitor";
    if (!gone) kill(std::stoi(daemon), SIGKILL);
  }
}

// A console program that asks for a password on the terminal is stopped by
// the kernel (it is not in the terminal's foreground): the run ends at once
// and says how to give the program its password instead.
TEST_F(CliExecTest, AProgramThatReadsTheTerminalEndsTheRunWithAHint) {
  std::ofstream(dir_.path() + "/asks.sh") << "printf 'Password: ' > /dev/tty\nIFS= read -r -s password < /dev/tty\n"
                                             "printf 'BdsDxe: starting Boot0001\\r\\n'\nexec sleep 300\n";
  const auto result = RunProgramOnTerminal({CYCLE_MONITOR, "--exec", "bash '" + dir_.path() + "/asks.sh'",
                                            "--hang-timeout", "20", "--json", dir_.path() + "/r.json"},
                                           dir_.path(), 40);
  EXPECT_EQ(result.exit_status, 1) << result.out;
  EXPECT_LT(result.seconds, 10) << result.out;
  const json report = json::parse(ReadFile(dir_.path() + "/r.json"));
  const std::string end = report["summary"]["end"];
  EXPECT_NE(end.find("tried to read the terminal"), std::string::npos) << end;
  EXPECT_NE(end.find("IPMI_PASSWORD"), std::string::npos) << end;
  EXPECT_NE(result.out.find("end: " + end + " (FAILED)"), std::string::npos) << result.out;
}

// The program's last words are its own bytes: on the operator's terminal
// their control characters are shown, so they cannot retitle or clear it.
TEST_F(CliExecTest, TheProgramsLastWordsCannotDriveTheTerminal) {
  std::ofstream(dir_.path() + "/rude.sh") << "printf 'BdsDxe: starting Boot0001\\r\\n'\n"
                                             "printf 'Error: \\033]0;owned\\007\\033[2J\\302\\233gone\\n' >&2\n"
                                             "exit 4\n";
  const auto result =
      RunProgram({CYCLE_MONITOR, "--exec", "bash '" + dir_.path() + "/rude.sh'", "--hang-timeout", "5"}, dir_.path());
  EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
  EXPECT_NE(result.out.find("exited with status 4: Error: \\x1b]0;owned\\x07\\x1b[2J\\u009bgone"), std::string::npos)
      << result.out;
  for (const char* raw : {"\x1b]", "\x07", "\x1b[2J", "\xc2\x9b"}) EXPECT_EQ(result.out.find(raw), std::string::npos);
  EXPECT_EQ(result.err.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace cycle_monitor_test
