#include "tools/cycle-monitor/run_loop.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "app/countdown_contract.h"
#include "tools/cycle-monitor/evidence/time_text.h"
#include "tools/process/child_process.h"

namespace cycle_monitor {
namespace {

constexpr auto kTick = std::chrono::milliseconds(100);
// Ten ticks missed: the loop did not run (SIGSTOP, a paused virtual
// machine, heavy swapping, a wait of its own), and what it reads now waited.
constexpr double kStallGap = 1.0;

}  // namespace

RunLoop::RunLoop(asio::io_context& io, ConsoleSource& console, std::vector<std::string> on_hang,
                 double recovery_timeout)
    : io_(io),
      console_(console),
      on_hang_(std::move(on_hang)),
      recovery_timeout_(recovery_timeout),
      timer_(io),
      signals_(io) {}

int RunLoop::Run(Session& session) {
  session_ = &session;
  signals_.add(SIGINT);
  signals_.add(SIGTERM);
  signals_.add(SIGHUP);
  WaitForSignal();
  ConsoleHandlers handlers;
  // Every event of the console alike: none once the loop is stopping; a stall
  // of this host noticed first (not at a mark, which a logged run carries,
  // stalls among them); the run over once the session says so.
  const auto deliver = [this](bool stall_check, auto handle) {
    return [this, stall_check, handle](double time, auto&&... rest) {
      if (stopping_) return;
      if (stall_check) NoticeStall(time);
      handle(time, rest...);
      if (session_->RunOver()) Shutdown();
    };
  };
  handlers.bytes = deliver(true, [this](double time, std::string_view bytes) { session_->OnBytes(time, bytes); });
  handlers.reset = deliver(true, [this](double time) { session_->OnReset(time); });
  handlers.mark = deliver(false, [this](double time, std::string_view mark) { session_->OnMark(time, mark); });
  handlers.ended = [this](double time, const std::string& why, bool broken_off) {
    if (stopping_) return;
    session_->OnEnd(time, why, broken_off);
    Shutdown();
  };
  handlers.away = deliver(true, [this](double time, const std::string& why) { session_->OnConsoleAway(time, why); });
  handlers.back = deliver(true, [this](double time) { session_->OnConsoleBack(time); });
  handlers.cycle = [this](const CycleRecord& cycle) {
    if (!stopping_) session_->OnRecordedCycle(cycle);
  };
  handlers.record_end = [this](const std::string& why, std::optional<std::uint64_t> machine_stopped_after,
                               std::optional<std::uint64_t> unfinished_cycle,
                               const std::vector<std::string>& disagreements) {
    if (stopping_) return;
    session_->OnRecordEnd(why, machine_stopped_after, unfinished_cycle, disagreements);
    Shutdown();
  };
  console_.Start(std::move(handlers));
  clock_seen_ = console_.Now();
  real_time_ = console_.Traits().real_time;
  if (real_time_) Tick();
  io_.run();
  return session.CloseReports(console_.Now());
}

// Twice: the firmware's serial terminal holds a lone ESC about two seconds in
// case a key sequence follows, long enough to miss the last prompts; a second
// ESC makes it deliver the first at once (measured: ESC ESC stopped 15 of 15
// tries within 1.1 s, at any prompt; one ESC at prompt 2 or 1, none).
void RunLoop::SendEsc() {
  console_.Type(countdown::kEscByte);
  console_.Type(countdown::kEscByte);
}

void RunLoop::StartRecovery(const CycleRecord& hung, const std::string& log_path) {
  child_process::SpawnOptions spawn;
  spawn.extra_environment.push_back("CYCLE_MONITOR_CYCLE=" + std::to_string(hung.number));
  // A group of its own, so that a timeout stops whatever it started too, and
  // its output in the cycle's logs, not in the middle of the monitor's.
  spawn.own_process_group = true;
  spawn.die_with_parent = true;
  const int log = log_path.empty() ? open("/dev/null", O_WRONLY | O_CLOEXEC)
                                   : open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  spawn.stdout_fd = log;
  spawn.stderr_fd = log;
  std::string error;
  const bool started = log >= 0 && child_process::Spawn(on_hang_, spawn, recovery_pid_, error);
  if (log < 0) error = "cannot write " + log_path + ": " + std::strerror(errno);
  if (log >= 0) close(log);
  if (!started) {
    recovery_pid_ = -1;
    session_->OnRecovered(console_.Now(), "failed: " + error);
    return;
  }
  recovery_started_ = console_.Now();
}

void RunLoop::CheckRecovery(double now) {
  if (recovery_pid_ <= 0) return;
  if (auto status = child_process::PollExit(recovery_pid_)) {
    recovery_pid_ = -1;
    session_->OnRecovered(now, child_process::DescribeExit(*status));
  } else if (now - recovery_started_ > recovery_timeout_) {
    const int stopped = child_process::StopProcessGroup(recovery_pid_, 2.0);
    recovery_pid_ = -1;
    session_->OnRecovered(now, "timed out and was " + child_process::DescribeExit(stopped));
  }
}

// SIGTERM (systemctl stop, kill) is the operator's stop: the board is left
// stopped at its countdown, and the run keeps its verdict. Ctrl-C (SIGINT),
// a closed terminal or ssh session (SIGHUP), a second signal, and SIGTERM
// where nothing can be typed end the run at once, with the reports complete
// and QEMU stopped.
void RunLoop::WaitForSignal() {
  signals_.async_wait([this](const asio::error_code& error, int signal) {
    if (error || stopping_) return;
    if (signal == SIGTERM && !stop_asked_ && session_->RequestStop(console_.Now())) {
      stop_asked_ = true;
      if (session_->RunOver()) {
        Shutdown();
      } else {
        WaitForSignal();
      }
      return;
    }
    session_->Interrupt();
    Shutdown();
  });
}

void RunLoop::Tick() {
  timer_.expires_after(kTick);
  timer_.async_wait([this](const asio::error_code& error) {
    if (error || stopping_) return;
    console_.NoticeSilentEnd();
    if (stopping_) return;
    const double now = console_.Now();
    NoticeStall(now);
    CheckRecovery(now);
    session_->OnTick(now);
    if (session_->RunOver()) {
      Shutdown();
      return;
    }
    Tick();
  });
}

void RunLoop::NoticeStall(double now) {
  // Only a live run ticks; a replay's times are its log's.
  if (!real_time_) return;
  if (now - clock_seen_ > kStallGap) session_->OnStall(now, RoundedToMillisecond(now - clock_seen_));
  clock_seen_ = std::max(clock_seen_, now);
}

void RunLoop::Shutdown() {
  if (stopping_) return;
  stopping_ = true;
  asio::error_code ignored;
  timer_.cancel();
  signals_.cancel(ignored);
  console_.Close();
  if (recovery_pid_ > 0) child_process::StopProcessGroup(recovery_pid_, 2.0);
  recovery_pid_ = -1;
}

}  // namespace cycle_monitor
