// The run loop on a console that is a socket pair, with a scripted machine on
// the other end: real time, real keystrokes, no QEMU.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include <asio.hpp>

#include "app/countdown_contract.h"
#include "tests/countdown_prompt.h"
#include "tests/support/temp_dir.h"
#include "tools/cycle-monitor/console_settings.h"
#include "tools/cycle-monitor/consoles/stream_console.h"
#include "tools/cycle-monitor/run_loop.h"

namespace cycle_monitor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SocketConsole : public StreamConsole<asio::posix::stream_descriptor> {
 public:
  explicit SocketConsole(int fd) : fd_(fd) {}
  std::string Describe() const override { return "socket"; }
  std::optional<std::string> Open(asio::io_context& io) override {
    Attach(io, fd_);
    return std::nullopt;
  }
  // Its machine boots when the run starts.
  ConsoleTraits Traits() const override { return {.boot_seen_from_power_on = true, .may_join_mid_countdown = false}; }

 private:
  int fd_;
};

// A socket console whose monitor can be held still, as SIGSTOP, a paused
// virtual machine or heavy swapping hold it: while held, whatever the loop
// does next waits on the clock, and when let go the clock has jumped.
class PausableConsole : public SocketConsole {
 public:
  using SocketConsole::SocketConsole;
  double Now() const override {
    std::lock_guard lock(held_);
    return SocketConsole::Now() + jumped_;
  }
  void Hold() { held_.lock(); }
  void LetGo(double jump) {
    jumped_ += jump;
    held_.unlock();
  }

 private:
  mutable std::mutex held_;
  double jumped_ = 0;
};

// The machine's side: boots that count down quickly, stopping on ESC.
class ScriptedMachine {
 public:
  explicit ScriptedMachine(int fd) : fd_(fd) {}
  ~ScriptedMachine() {
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  // `boots` countdowns; before boot `silent_boot` it says nothing until
  // `wait_for` exists; after the last it hangs up when `hang_up`.
  void Run(int boots, int silent_boot = -1, std::string wait_for = "", bool hang_up = false) {
    thread_ = std::thread([=, this] {
      for (int boot = 0; boot < boots && !stopped_; ++boot) {
        if (boot == silent_boot) {
          for (int i = 0; i < 200 && !finished_ && !fs::exists(wait_for); ++i) Wait(50ms);
        }
        Send("BdsDxe: loading Boot0001 \"UEFI Misc Device\"\r\n");
        Wait(100ms);
        for (int s = countdown::kFirstPromptSeconds; s >= countdown::kLastPromptSeconds && !stopped_; --s) {
          Send(countdown_test::PromptLine(s));
          if (after_prompt_) after_prompt_(boot, s);
          Wait(200ms);
        }
        if (!stopped_) Wait(300ms);
      }
      if (hang_up) {
        shutdown(fd_, SHUT_RDWR);
        return;
      }
      for (int i = 0; i < 100 && !finished_; ++i) Wait(50ms);  // quiet until the test is over
    });
  }
  // Called after each prompt is sent (boot from 0, the prompt's seconds).
  void AfterPrompt(std::function<void(int, int)> call) { after_prompt_ = std::move(call); }
  void Finish() { finished_ = true; }
  bool stopped() const { return stopped_; }

 private:
  void Send(const std::string& text) { (void)!write(fd_, text.data(), text.size()); }
  void Wait(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    char byte;
    while (std::chrono::steady_clock::now() < until) {
      if (recv(fd_, &byte, 1, MSG_DONTWAIT) == 1 && byte == countdown::kEscByte) stopped_ = true;
      std::this_thread::sleep_for(10ms);
    }
  }

  int fd_;
  std::function<void(int, int)> after_prompt_;
  std::thread thread_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> finished_{false};
};

struct RunResult {
  int status;
  Summary summary;
};

// `console` must be destroyed before `io`, which it was opened on.
RunResult RunOn(asio::io_context& io, ScriptedMachine& machine, SocketConsole& console, SessionSettings settings,
                std::vector<std::string> on_hang = {}, double recovery_timeout = 5) {
  EXPECT_FALSE(console.Open(io).has_value());
  ApplyConsoleTraits(console.Traits(), ReplayChoices{}, settings);
  RunLoop run(io, console, std::move(on_hang), recovery_timeout);
  Session session(settings, run, 0);
  const int status = run.Run(session);
  machine.Finish();
  return {status, session.summary()};
}

RunResult RunOn(ScriptedMachine& machine, int monitor_fd, SessionSettings settings,
                std::vector<std::string> on_hang = {}, double recovery_timeout = 5) {
  asio::io_context io;
  SocketConsole console(monitor_fd);
  return RunOn(io, machine, console, std::move(settings), std::move(on_hang), recovery_timeout);
}

class RunLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
  int fds_[2] = {-1, -1};
};

TEST_F(RunLoopTest, TypesEscAfterTheCyclesAndConfirmsTheStop) {
  ScriptedMachine machine(fds_[1]);
  machine.Run(5);
  SessionSettings settings;
  settings.cycles = 2;
  settings.tracker.stop_timeout = 1;
  settings.tracker.hang_timeout = 5;
  const RunResult result = RunOn(machine, fds_[0], settings);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(machine.stopped());
  EXPECT_EQ(result.summary.resets, 2u);
  EXPECT_EQ(result.summary.stopped, 1u);
  EXPECT_TRUE(result.summary.stop_confirmed);
  EXPECT_EQ(result.summary.end, "stop confirmed");
}

// The monitor is held still for 30 s of its clock in the middle of cycle
// 2's countdown, while the machine goes on: what the machine sent meanwhile
// waits in the socket. That is the monitor's pause, not the machine's hang.
TEST_F(RunLoopTest, APauseOfTheMonitorIsNotAHang) {
  ScriptedMachine machine(fds_[1]);
  asio::io_context io;
  PausableConsole console(fds_[0]);
  machine.AfterPrompt([&console](int boot, int seconds) {
    if (boot == 1 && seconds == 5) console.Hold();
    if (boot == 2 && seconds == 5) console.LetGo(30);
  });
  machine.Run(6);
  SessionSettings settings;
  settings.cycles = 3;
  settings.tracker.stop_timeout = 1;
  settings.tracker.hang_timeout = 5;
  const RunResult result = RunOn(io, machine, console, settings);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.summary.hangs, 0u);
  EXPECT_EQ(result.summary.anomalies, 0u);
  EXPECT_EQ(result.summary.resets, 3u);
  EXPECT_TRUE(result.summary.stop_confirmed);
  EXPECT_EQ(result.summary.monitor_stalls, 1u);
  EXPECT_GE(result.summary.monitor_stalled, 30);
}

TEST_F(RunLoopTest, AConsoleThatGoesAwayBreaksTheRunOff) {
  ScriptedMachine machine(fds_[1]);
  machine.Run(2, -1, "", true);
  SessionSettings settings;
  settings.tracker.hang_timeout = 5;
  const RunResult result = RunOn(machine, fds_[0], settings);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.summary.broken_off);
  EXPECT_EQ(result.summary.end, "the console closed");
  EXPECT_EQ(result.summary.resets, 1u);  // the second countdown's end was not seen
}

TEST_F(RunLoopTest, AHangRunsTheRecoveryCommandAndTheRunGoesOn) {
  const fs::path marker = fs::temp_directory_path() / ("run-loop-recovered-" + std::to_string(getpid()));
  fs::remove(marker);
  ScriptedMachine machine(fds_[1]);
  machine.Run(4, 1, marker.string());
  SessionSettings settings;
  settings.cycles = 2;
  settings.recover_on_hang = true;
  settings.tracker.stop_timeout = 1;
  settings.tracker.hang_timeout = 1;
  const RunResult result = RunOn(machine, fds_[0], settings, {"touch", marker.string()});
  fs::remove(marker);
  EXPECT_EQ(result.summary.hangs, 1u);
  EXPECT_GE(result.summary.resets, 1u);
  EXPECT_TRUE(result.summary.stop_confirmed);
  EXPECT_EQ(result.status, 1);  // a hang fails the run, recovered or not
}

// A recovery command that outlives its timeout is stopped with everything it
// started, and what it printed is in the cycle's recovery log.
TEST_F(RunLoopTest, ARecoveryCommandThatTimesOutIsStoppedWithItsChildren) {
  const test_support::TempDir folder;
  const fs::path dir = folder.path();
  const std::string pid_file = (dir / "sleeper.pid").string();
  ScriptedMachine machine(fds_[1]);
  // Silent, a hang at once, until the recovery command has started its
  // child: then it boots on, as a power cycle would make it, so that the run
  // can end by ESC at a countdown past its duration.
  machine.Run(5, 0, pid_file);
  SessionSettings settings;
  settings.recover_on_hang = true;
  settings.tracker.hang_timeout = 0.5;
  settings.tracker.stop_timeout = 1;
  settings.log_dir = dir.string();
  settings.duration = 4;  // past the recovery's timeout of 1 s
  const RunResult result = RunOn(machine, fds_[0], settings,
                                 {"sh", "-c", "echo power cycling; sleep 60 & echo $! > " + pid_file + "; wait"}, 1);
  EXPECT_EQ(result.summary.hangs, 1u);
  EXPECT_TRUE(result.summary.stop_confirmed);
  const std::string log = [&] {
    std::ifstream file(dir / "cycle-000001-recovery.log");
    return std::string(std::istreambuf_iterator<char>(file), {});
  }();
  EXPECT_EQ(log, "power cycling\n");
  std::ifstream pid_text(pid_file);
  pid_t sleeper = 0;
  ASSERT_TRUE(pid_text >> sleeper);
  // The grandchild was stopped with its parent (give the kernel a moment to reap it).
  bool gone = false;
  for (int i = 0; i < 50 && !gone; ++i) {
    gone = kill(sleeper, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone) << "sleep " << sleeper << " outlived the recovery command";
}

}  // namespace
}  // namespace cycle_monitor
