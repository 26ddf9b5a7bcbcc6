// One monitoring run, independent of where the console comes from: bytes and
// clock ticks go in; keystrokes, recovery runs, logs, progress and reports
// come out. The live drivers and the replay reader both feed it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cycle-monitor/evidence/console_log.h"
#include "tools/cycle-monitor/evidence/log_header.h"
#include "tools/cycle-monitor/evidence/recent_output.h"
#include "tools/cycle-monitor/evidence/report.h"
#include "tools/cycle-monitor/evidence/report_file.h"
#include "tools/cycle-monitor/progress.h"
#include "tools/cycle-monitor/tracking/console_scanner.h"
#include "tools/cycle-monitor/tracking/cycle_tracker.h"
#include "tools/cycle-monitor/tracking/device_check.h"

namespace cycle_monitor {

struct SessionSettings {
  TrackerSettings tracker;
  std::optional<std::uint64_t> cycles;
  std::optional<double> duration;
  bool recover_on_hang = false;
  bool can_type = true;  // false for a replay: no keystrokes go anywhere
  // A replay: what the live run was set to do, as its log says. A stop it
  // asked for must have been confirmed for the run to pass; with a recovery
  // command, a hang waits for the log's mark of the recovery's end instead
  // of ending the run.
  RunPlan live_run;
  // Who ran and when, for the log's header; a replay's from its log's header
  // but for a name and meta given to it.
  RunLabel label;
  // A lab's record of the run says it did not go through (ConsoleTraits):
  // the run fails with this said at its end.
  std::string record_failed;
  int max_stop_attempts = 3;
  std::string log_dir;                    // empty: no logs kept, but for hangs:
  std::string hang_log_fallback_dir;      // where a hang's log goes without log_dir (empty: nowhere,
  bool hang_log_in_fresh_folder = false;  // or with this, a new folder under $TMPDIR made at the first hang)
  // Called once the run is over and before the reports close: the machine's
  // journal read back and held against what the console showed. Returns the
  // disagreements, each to fail the run; empty: none, or nothing to check.
  std::function<std::vector<std::string>(const Summary&)> cross_check;
  // --device-baseline; without it the first cycle's inventory is the baseline.
  std::optional<journal::DeviceInventory> device_baseline;
};

class SessionActions {
 public:
  virtual ~SessionActions() = default;
  virtual void SendEsc() = 0;
  // Starts the operator's recovery command, its output going to `log_path`
  // (empty: nowhere); the driver reports its end through Session::OnRecovered.
  virtual void StartRecovery(const CycleRecord& hung, const std::string& log_path) = 0;
};

class Session {
 public:
  Session(const SessionSettings& settings, SessionActions& actions, double start_time);

  // Opens the console log when a log directory is set; false and `error` on failure.
  bool OpenLogs(std::string& error);
  void AddReport(std::unique_ptr<ReportWriter> report) { reports_.push_back(std::move(report)); }
  void SetProgress(Progress* progress) { progress_ = progress; }

  void OnBytes(double time, std::string_view bytes);
  void OnTick(double time);
  void OnReset(double time);
  // A mark read back from a console log: what the live run saw or did
  // beside the console ("reset", "esc", "tick", "recovered ...", and from a
  // lab's record "power-on" and "stop-seen").
  void OnMark(double time, std::string_view mark);
  void OnRecovered(double time, const std::string& result);
  // The monitor itself did not run for `duration` seconds up to `time` (its
  // clock jumped: stopped, paused, swapped out). What the console sent
  // meanwhile is read from now on, with the time it is read; the stall is
  // marked in the console log ("stall 30.200"), so a replay does the same.
  void OnStall(double time, double duration);
  // A network console went away for `why` and is being tried again: no
  // deadline runs until it is back (OnConsoleBack), and a run that ends
  // meanwhile has lost it. Marked in the console log ("away ..."), as is
  // its return ("back 2.104", how long it was away), so a replay does the same.
  void OnConsoleAway(double time, const std::string& why);
  void OnConsoleBack(double time);
  // The console went away: the end of a replayed log, or `broken_off` when
  // the run was not over (QEMU or the connection died).
  void OnEnd(double time, const std::string& why, bool broken_off);
  void Interrupt();
  // A record of the run that gives its cycles whole (the machine's journal):
  // counted and reported as the tracker's would be, then the run's end as the
  // record tells it. `machine_stopped_after`: the machine's own stop.
  void OnRecordedCycle(const CycleRecord& record);
  void OnRecordEnd(const std::string& why, std::optional<std::uint64_t> machine_stopped_after,
                   std::optional<std::uint64_t> unfinished_cycle, const std::vector<std::string>& disagreements);
  // The operator asked the run to end (SIGTERM): ESC at the next countdown,
  // and once the stop is confirmed the run ends with its cycles' verdict,
  // "stopped by the operator". A countdown that does not come within the
  // hang timeout ends it with the stop unconfirmed. False when nothing can
  // be typed (a replay): the caller interrupts instead.
  bool RequestStop(double time);

  // The run is over: nothing that comes now changes its outcome.
  bool RunOver() const { return run_over_; }
  // Writes the rest of the console log, completes and closes the reports and
  // prints the summary; returns the exit status (0 or 1).
  int CloseReports(double time);
  const Summary& summary() const { return summary_; }
  // The failed cycles' logs written in the log directory.
  std::uint64_t cycle_logs_kept() const { return cycle_logs_kept_; }
  // What the run holds beside the boot times its summary keeps for the
  // percentiles (8 bytes a timed cycle): bounded, however long the run.
  std::size_t RetainedBytes() const {
    return tracker_.RetainedBytes() + scanner_.RetainedBytes() + recent_.RetainedBytes();
  }

 private:
  void HandleFinished();
  void Handle(const std::vector<CycleRecord>& finished);
  void CheckDeadlines(double time);
  // The scanner's events_ to the tracker, in order.
  void HandleEvents();
  void EndPendingLineBeforeADecision(double time);
  void MaybeStop(double time);
  void EscTyped(double time);
  // The machine's own stop (cycles=N): the run is over, and passes when every
  // cycle did and, where the monitor saw every boot, the counts agree.
  void MachineStopped(double time, std::uint64_t count);
  // Writes a mark into the console log (when one is kept).
  void Mark(double time, std::string_view text);
  void End(const std::string& why);
  void SaveCycleLog(const CycleRecord& record);
  // Where a cycle's log of this kind goes; empty when it is not kept.
  std::string CycleLogPath(std::uint64_t number, std::string_view kind);
  // Writes the console log's pending text; false (and the run failed) when it cannot.
  bool FlushConsoleLog(double time);
  // Evidence could not be written: the run ends, failed, naming the file.
  void WriteFailed(const std::string& error);
  bool StopWanted(double time) const;
  // What the run is set to do, a replay's taken with its live run's: for the
  // log's header and the summary.
  RunPlan Plan() const;
  // The live status: where the cycle in progress stands at `time`, shown at
  // every tick of the clock (a replay has none, and no status line).
  void ShowPhase(double time);

  SessionSettings settings_;
  SessionActions& actions_;
  double start_time_;
  ConsoleScanner scanner_;
  CycleTracker tracker_;
  DeviceCheck device_check_;
  Summary summary_;
  RecentOutput recent_;
  std::uint64_t last_finish_offset_ = 0;
  // The console log is kept in memory and written at each cycle's end, after
  // a quiet second and at the end, not line by line.
  ReportFile log_dir_lock_;  // held while the run lasts
  ReportFile console_file_;
  std::ostringstream console_pending_;
  TimestampedLog console_log_{console_pending_};
  double console_written_at_ = 0;
  std::vector<std::unique_ptr<ReportWriter>> reports_;
  Progress* progress_ = nullptr;
  std::vector<ConsoleEvent> events_;

  std::uint64_t cycle_logs_kept_ = 0;
  std::optional<std::uint64_t> esc_cycle_;  // the cycle in which ESC was last typed
  std::optional<double> operator_stop_at_;  // when the operator asked for the stop
  int stop_attempts_ = 0;
  bool recovering_ = false;
  bool run_over_ = false;
  bool reports_closed_ = false;
  // The machine's stop line: the run ends after the stop timeout's quiet, so
  // that the machine writes its stop record before QEMU is ended.
  std::optional<double> machine_stop_at_;
  // The console is away since then, being tried again.
  std::optional<double> away_since_;
};

}  // namespace cycle_monitor
