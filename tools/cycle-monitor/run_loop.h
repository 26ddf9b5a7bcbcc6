// Drives one session from one console: bytes, resets and clock ticks in;
// keystrokes and the operator's recovery command out; a signal ends the run
// with its reports complete.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <asio.hpp>

#include "tools/cycle-monitor/consoles/console_source.h"
#include "tools/cycle-monitor/session.h"

namespace cycle_monitor {

class RunLoop : public SessionActions {
 public:
  // `on_hang` is the recovery command's argv (empty: none); it may run for
  // `recovery_timeout` seconds before it is stopped.
  RunLoop(asio::io_context& io, ConsoleSource& console, std::vector<std::string> on_hang, double recovery_timeout);

  // Runs until the session's run is over, then closes its reports; returns the exit status.
  int Run(Session& session);

  void SendEsc() override;
  void StartRecovery(const CycleRecord& hung, const std::string& log_path) override;

 private:
  void WaitForSignal();
  void Tick();
  // The clock read `now`: when it jumped past the ticks it should have
  // seen, the monitor itself was stalled, and the session hears of it
  // before anything read after the stall.
  void NoticeStall(double now);
  void CheckRecovery(double now);
  void Shutdown();

  asio::io_context& io_;
  ConsoleSource& console_;
  std::vector<std::string> on_hang_;
  double recovery_timeout_;
  asio::steady_timer timer_;
  asio::signal_set signals_;
  Session* session_ = nullptr;
  pid_t recovery_pid_ = -1;
  double recovery_started_ = 0;
  double clock_seen_ = 0;
  bool real_time_ = false;  // the console runs on the clock, which ticks
  bool stopping_ = false;
  bool stop_asked_ = false;  // the operator's SIGTERM came: the next signal ends the run at once
};

}  // namespace cycle_monitor
