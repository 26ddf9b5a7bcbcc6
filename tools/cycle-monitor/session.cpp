#include "tools/cycle-monitor/session.h"

#include <cinttypes>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "tools/cycle-monitor/evidence/cycle_log_path.h"
#include "tools/cycle-monitor/evidence/cycle_text.h"
#include "tools/cycle-monitor/evidence/time_text.h"

namespace cycle_monitor {

Session::Session(const SessionSettings& settings, SessionActions& actions, double start_time)
    : settings_(settings),
      actions_(actions),
      start_time_(start_time),
      tracker_(settings.tracker, start_time),
      device_check_(settings.device_baseline) {}

bool Session::OpenLogs(std::string& error) {
  if (settings_.log_dir.empty()) return true;
  std::error_code code;
  std::filesystem::create_directories(settings_.log_dir, code);
  if (code) {
    error = "cannot create the log directory " + settings_.log_dir + ": " + code.message();
    return false;
  }
  // One run at a time in a log directory: another's console log and
  // cycles' logs are never written over.
  if (!log_dir_lock_.Open(FolderLockPath(settings_.log_dir))) {
    const std::optional<pid_t> holder = log_dir_lock_.held_by();
    error = holder ? InUseByAnotherRun("the log directory " + settings_.log_dir, *holder) : log_dir_lock_.error();
    return false;
  }
  if (!console_file_.Open(settings_.log_dir + "/console.log")) {
    error = console_file_.error();
    return false;
  }
  Mark(start_time_, LogHeader(settings_.tracker, Plan(), settings_.label));
  return true;
}

bool Session::FlushConsoleLog(double time) {
  console_written_at_ = time;
  if (console_file_.path().empty() || !console_file_.error().empty()) return console_file_.error().empty();
  const std::string text = console_pending_.str();
  console_pending_.str("");
  if (text.empty() || console_file_.Append(text)) return true;
  WriteFailed(console_file_.error());
  return false;
}

void Session::WriteFailed(const std::string& error) {
  if (summary_.write_error.empty()) summary_.write_error = error;
  if (progress_) progress_->Note(error);
  End(error);
}

bool Session::StopWanted(double time) const {
  // --cycles N counts whole cycles: one the machine had to be recovered from
  // (a hang, a boot failure) never got to its reset.
  const std::uint64_t whole = summary_.cycles - summary_.hangs - summary_.boot_failures;
  return operator_stop_at_ || (settings_.cycles && whole >= *settings_.cycles) ||
         (settings_.duration && time - start_time_ >= *settings_.duration);
}

RunPlan Session::Plan() const {
  RunPlan plan;
  plan.stop_requested = settings_.live_run.stop_requested || operator_stop_at_ ||
                        (settings_.can_type && (settings_.cycles || settings_.duration));
  plan.recovery = settings_.recover_on_hang || settings_.live_run.recovery;
  return plan;
}

void Session::OnBytes(double time, std::string_view bytes) {
  if (reports_closed_) return;
  CheckDeadlines(time);
  if (!console_file_.path().empty()) {
    console_log_.Write(time, bytes);
    if (console_pending_.tellp() > (1 << 20)) FlushConsoleLog(time);
  }
  recent_.Add(time, bytes);
  events_.clear();
  scanner_.Feed(bytes, time, events_);
  HandleEvents();
}

void Session::HandleEvents() {
  for (const ConsoleEvent& event : events_) {
    if (run_over_) break;
    if (event.kind == ConsoleEvent::Kind::kPrompt) {
      tracker_.OnPrompt(event.seconds, event.time);
      HandleFinished();
      MaybeStop(event.time);
    } else if (event.kind == ConsoleEvent::Kind::kMachineStopped) {
      MachineStopped(event.time, event.count);
    } else if (event.kind == ConsoleEvent::Kind::kBootFailure) {
      tracker_.OnBootFailure(event.time, event.text);
      HandleFinished();
    } else if (event.kind == ConsoleEvent::Kind::kDevices) {
      tracker_.OnOtherText();  // the application's, but after the last countdown
      tracker_.OnDevices(event.devices);
    } else if (event.kind == ConsoleEvent::Kind::kFirmwareBoot) {
      tracker_.OnFirmwareBoot(*event.firmware, {event.time, event.since_reset_ns});
    } else {
      tracker_.OnOtherText();
    }
  }
}

void Session::ShowPhase(double time) {
  if (progress_ && !run_over_) progress_->ShowPhase(tracker_.Phase(), time, recovering_);
}

void Session::MaybeStop(double time) {
  // ESC at each prompt until the countdown ends: the application reads one
  // key a second, and a key typed as it returns may be lost.
  // Nor at a prompt read just after a stall: its countdown may be long over.
  if (run_over_ || !settings_.can_type || !StopWanted(time) || !tracker_.InCountdown() || tracker_.InStall(time)) {
    return;
  }
  actions_.SendEsc();
  EscTyped(time);
}

void Session::EscTyped(double time) {
  if (esc_cycle_ != tracker_.CurrentCycle() && progress_) {
    progress_->Note("typing ESC to stop the cycle during cycle " + std::to_string(tracker_.CurrentCycle()));
  }
  tracker_.OnEscSent(time);
  summary_.stop_attempted = true;
  esc_cycle_ = tracker_.CurrentCycle();
  Mark(time, "esc");
}

void Session::MachineStopped(double time, std::uint64_t count) {
  tracker_.OnMachineStopped(time);
  HandleFinished();
  if (run_over_) return;
  if (summary_.machine_stopped_after) return;  // it says so at every boot after the stop
  summary_.machine_stopped_after = count;
  machine_stop_at_ = time;
  // The machine's stop is the stop a run asked for, if it asked for one.
  summary_.stop_confirmed = true;
  if (settings_.tracker.boot_seen_from_start && summary_.cycles != count) {
    summary_.disagreements.push_back("the machine stopped after " + Counted(count, "cycle", "cycles") +
                                     " by its count, the console showed " + std::to_string(summary_.cycles));
  }
  if (!settings_.tracker.timed) End("stopped by the machine after " + Counted(count, "cycle", "cycles"));
}

void Session::Mark(double time, std::string_view text) {
  if (!console_file_.path().empty()) console_log_.Mark(time, text);
}

void Session::OnMark(double time, std::string_view mark) {
  if (reports_closed_ || run_over_) return;
  const std::size_t space = mark.find(' ');
  const std::string_view word = mark.substr(0, space);
  if (word == "reset") {
    OnReset(time);
  } else if (word == "esc") {
    EscTyped(time);
  } else if (word == "tick") {
    CheckDeadlines(time);
  } else if (word == "power-on" || word == "stop-seen") {
    // A lab's record of the run (a LAVA job's log) says so.
    CheckDeadlines(time);
    if (run_over_) return;
    Mark(time, word);
    if (word == "power-on") {
      tracker_.OnPowerOn(time);
    } else {
      tracker_.OnStopSeen(time);
    }
    HandleFinished();
  } else if (word == "operator-stop") {
    // The live run's operator asked for the stop here; its ESC follows as marks.
    operator_stop_at_ = time;
  } else if (word == "recovered") {
    OnRecovered(time, std::string(space == std::string_view::npos ? "" : mark.substr(space + 1)));
  } else if (word == "away") {
    OnConsoleAway(time, std::string(space == std::string_view::npos ? "" : mark.substr(space + 1)));
  } else if (word == "back" && space != std::string_view::npos && away_since_) {
    OnConsoleBack(time);
  } else if (word == "stall" && space != std::string_view::npos) {
    const std::string seconds(mark.substr(space + 1));
    char* end = nullptr;
    const double duration = std::strtod(seconds.c_str(), &end);
    if (*end == '\0' && duration > 0 && duration <= time) OnStall(time, duration);
  }
  // Anything else (the header, a mark of a newer version) changes nothing here.
}

void Session::OnTick(double time) {
  if (reports_closed_ || run_over_) return;
  // The clock's ticks (a live run's): a quiet second also gets the console
  // log to the disk. A replay has no ticks and writes at cycle ends only.
  if (time - console_written_at_ >= 1) FlushConsoleLog(time);
  CheckDeadlines(time);
  ShowPhase(time);
}

// A prompt the console wrote but never ended (a board that froze before
// its line end) belongs to the cycle it was written in: it is ended before
// the clock decides that cycle (a hang), or the first line end of the boot
// after the recovery would complete it into the next cycle. Other text
// stays pending, as it always did: alone it decides nothing.
void Session::EndPendingLineBeforeADecision(double time) {
  if (!scanner_.HasPendingPrompt()) return;
  CycleTracker probe = tracker_;
  if (!probe.OnTick(time)) return;
  events_.clear();
  scanner_.Flush(time, events_);
  HandleEvents();
}

void Session::CheckDeadlines(double time) {
  // While the console is away, nothing it did not show can be late.
  if (reports_closed_ || run_over_ || away_since_) return;
  EndPendingLineBeforeADecision(time);
  // A decision of the clock's goes into the log where it was taken: a
  // replay has no clock, and would otherwise decide only at the next line.
  if (tracker_.OnTick(time)) Mark(time, "tick");
  HandleFinished();
  if (machine_stop_at_ && time - *machine_stop_at_ >= settings_.tracker.stop_timeout) {
    End("stopped by the machine after " + Counted(*summary_.machine_stopped_after, "cycle", "cycles"));
  }
  if (!run_over_ && operator_stop_at_ && !esc_cycle_ && settings_.can_type &&
      time - *operator_stop_at_ > settings_.tracker.hang_timeout) {
    tracker_.OnEnd();
    summary_.unfinished_cycle = tracker_.UnfinishedCycle();
    End(std::string(kOperatorStopEnd) + ", but no countdown came within " +
        SecondsWithUnit(settings_.tracker.hang_timeout) + " to stop at: the board may still be cycling");
  }
}

void Session::OnReset(double time) {
  if (reports_closed_ || run_over_) return;
  Mark(time, "reset");
  tracker_.OnReset(time);
  HandleFinished();
}

void Session::OnConsoleAway(double time, const std::string& why) {
  if (reports_closed_ || run_over_ || away_since_) return;
  CheckDeadlines(time);
  if (run_over_) return;
  FlushConsoleLog(time);
  away_since_ = time;
  Mark(time, "away " + why);
  if (progress_) progress_->Note(why + " at " + SecondsWithUnit(time) + ": trying to reconnect");
}

void Session::OnConsoleBack(double time) {
  if (reports_closed_ || run_over_ || !away_since_) return;
  const double from = *away_since_;
  away_since_.reset();
  const double length = RoundedToMillisecond(time - from);
  Mark(time, "back " + SecondsToMillisecond(length));
  summary_.AddOutage({from, length, true});
  tracker_.OnOutage(from, time);
  if (progress_) {
    progress_->Note("the console is back after " + SecondsWithUnit(length) +
                    ": what it showed meanwhile is lost; the cycles it fell in are not timed");
  }
  CheckDeadlines(time);
}

void Session::OnStall(double time, double duration) {
  if (reports_closed_ || run_over_) return;
  Mark(time, "stall " + SecondsToMillisecond(duration));
  ++summary_.monitor_stalls;
  summary_.monitor_stalled += duration;
  tracker_.OnStall(time - duration, time);
  if (progress_) {
    progress_->Note("the monitor was stalled for " + SecondsWithUnit(duration) + " (up to " + SecondsWithUnit(time) +
                    "): what the console sent meanwhile is read now, with this time; no deadline counts the stall");
  }
}

void Session::OnRecovered(double time, const std::string& result) {
  recovering_ = false;
  Mark(time, "recovered " + result);
  if (progress_) progress_->Note("recovery command " + result);
  tracker_.OnRecovered(time);
}

void Session::HandleFinished() { Handle(tracker_.TakeFinished()); }

void Session::OnRecordedCycle(const CycleRecord& record) {
  if (reports_closed_ || run_over_) return;
  // Held to the boot-time limit as a console's cycle is (CycleTracker).
  CycleRecord held = record;
  if (const std::string issue = SlowBootIssue(held, settings_.tracker.max_boot_time); !issue.empty()) {
    held.reason += (held.reason.empty() ? "" : "; ") + issue;
    if (held.outcome == Outcome::kReset || held.outcome == Outcome::kStopped) held.outcome = Outcome::kSlowBoot;
  }
  Handle({held});
}

void Session::OnRecordEnd(const std::string& why, std::optional<std::uint64_t> machine_stopped_after,
                          std::optional<std::uint64_t> unfinished_cycle,
                          const std::vector<std::string>& disagreements) {
  if (reports_closed_) return;
  summary_.machine_stopped_after = machine_stopped_after;
  if (machine_stopped_after) summary_.stop_confirmed = true;
  summary_.unfinished_cycle = unfinished_cycle;
  summary_.disagreements.insert(summary_.disagreements.end(), disagreements.begin(), disagreements.end());
  End(why);
}

void Session::Handle(const std::vector<CycleRecord>& finished) {
  // What the console showed up to a cycle's end is on disk before the cycle is reported.
  if (!finished.empty()) FlushConsoleLog(console_written_at_);
  for (CycleRecord record : finished) {
    device_check_.Check(record);
    if (device_check_.baseline() && summary_.device_baseline.empty()) {
      summary_.device_baseline = InventoryText(*device_check_.baseline());
      summary_.device_baseline_from = device_check_.BaselineSource();
    }
    summary_.Add(record);
    for (auto& report : reports_) {
      if (!report->Add(record)) WriteFailed(report->error());
    }
    if (progress_) progress_->CycleFinished(record, summary_);
    if (IsFailure(record.outcome)) SaveCycleLog(record);
    last_finish_offset_ = recent_.offset();

    if (esc_cycle_ == record.number) {
      if (record.stopped) {
        summary_.stop_confirmed = true;
        End(operator_stop_at_ ? std::string(kOperatorStopEnd) + ": stop confirmed" : "stop confirmed");
        continue;
      }
      if (++stop_attempts_ >= settings_.max_stop_attempts) {
        End("the stop by ESC was not confirmed after " + Counted(stop_attempts_, "attempt", "attempts"));
        continue;
      }
    }
    // A slow boot goes to the recovery command only when asked to: the
    // tracker then ended its cycle at its first prompt.
    const bool stuck =
        NeedsRecovery(record.outcome) || (record.outcome == Outcome::kSlowBoot && settings_.tracker.recover_slow_boot);
    if (stuck && !run_over_) {
      if (settings_.recover_on_hang) {
        recovering_ = true;
        actions_.StartRecovery(record, CycleLogPath(record.number, "recovery"));
      } else if (settings_.live_run.recovery) {
        recovering_ = true;
      } else {
        const char* what = record.outcome == Outcome::kHang          ? "hang"
                           : record.outcome == Outcome::kBootFailure ? "boot failure"
                                                                     : "slow boot";
        End(std::string(what) + " in cycle " + std::to_string(record.number));
      }
    }
  }
}

std::string Session::CycleLogPath(std::uint64_t number, std::string_view kind) {
  std::string& fallback_dir = settings_.hang_log_fallback_dir;
  if (settings_.log_dir.empty() && fallback_dir.empty() && settings_.hang_log_in_fresh_folder) {
    settings_.hang_log_in_fresh_folder = false;
    std::string error;
    fallback_dir = MakeFreshFolder("cycle-monitor-logs", error);
    if (fallback_dir.empty()) WriteFailed(error);
  }
  const std::string& dir = settings_.log_dir.empty() ? fallback_dir : settings_.log_dir;
  return dir.empty() ? std::string() : cycle_monitor::CycleLogPath(dir, number, kind);
}

void Session::SaveCycleLog(const CycleRecord& record) {
  // A hang's log is kept even without a log directory; anomalies only with one.
  if (settings_.log_dir.empty() && !NeedsRecovery(record.outcome)) return;
  const std::string path = CycleLogPath(record.number, OutcomeName(record.outcome));
  if (path.empty()) return;
  const bool fallback = settings_.log_dir.empty();
  // Without times (a plain replayed log) the cycle is cut by stream position.
  const std::uint64_t from_offset = settings_.tracker.timed ? 0 : last_finish_offset_;
  std::ostringstream text;
  recent_.WriteWindow(record.began_at, record.ended_at, from_offset, text);
  ReportFile file;
  if (!file.Open(path) || !file.Append(text.str()) || !file.Close()) {
    WriteFailed(file.error());
    return;
  }
  if (!fallback) ++cycle_logs_kept_;
  if (fallback && progress_) {
    progress_->Note("console log of cycle " + std::to_string(record.number) + " saved in " + path);
  }
}

void Session::End(const std::string& why) {
  if (run_over_) return;
  run_over_ = true;
  summary_.end = why;
}

void Session::OnEnd(double time, const std::string& why, bool broken_off) {
  if (reports_closed_) return;
  if (machine_stop_at_ && !run_over_) {
    // The machine had stopped the run: the console's end after it is no loss.
    End("stopped by the machine after " + Counted(*summary_.machine_stopped_after, "cycle", "cycles"));
    return;
  }
  if (!run_over_) {
    summary_.broken_off = broken_off;
    events_.clear();
    scanner_.Flush(time, events_);
    for (const ConsoleEvent& event : events_) {
      if (event.kind == ConsoleEvent::Kind::kPrompt) tracker_.OnPrompt(event.seconds, event.time);
    }
    HandleFinished();
    tracker_.OnEnd();
    summary_.unfinished_cycle = tracker_.UnfinishedCycle();
  }
  End(why);
}

void Session::Interrupt() {
  if (reports_closed_ || run_over_) return;
  tracker_.OnEnd();
  summary_.unfinished_cycle = tracker_.UnfinishedCycle();
  End("interrupted");
}

bool Session::RequestStop(double time) {
  if (reports_closed_ || run_over_) return true;
  if (!settings_.can_type) return false;
  if (operator_stop_at_) return true;
  operator_stop_at_ = time;
  Mark(time, "operator-stop");
  if (progress_) {
    progress_->Note("stop asked for by the operator: ESC at the next countdown (within " +
                    SecondsWithUnit(settings_.tracker.hang_timeout) + "); a second signal ends the run at once");
  }
  // At a countdown already: no need to wait for the next prompt.
  MaybeStop(time);
  return true;
}

int Session::CloseReports(double time) {
  if (reports_closed_) return summary_.Passed() ? 0 : 1;
  reports_closed_ = true;
  if (summary_.end.empty()) summary_.end = "ended";
  summary_.elapsed = time - start_time_;
  if (away_since_) {
    // Still away at the end: lost (the bound passed) or the run was stopped meanwhile.
    summary_.AddOutage({*away_since_, RoundedToMillisecond(time - *away_since_), false});
    away_since_.reset();
  }
  FlushConsoleLog(time);
  if (!console_file_.path().empty() && !console_file_.Close()) WriteFailed(console_file_.error());
  summary_.stop_requested = Plan().stop_requested;
  if (settings_.cross_check) {
    for (std::string& disagreement : settings_.cross_check(summary_)) {
      if (progress_) progress_->Note("cross-check: " + disagreement);
      summary_.disagreements.push_back(std::move(disagreement));
    }
  }
  if (!settings_.record_failed.empty()) {
    // Known before the run began, said when it ends: the run can stop early
    // ("stop confirmed") and the record goes on past it.
    summary_.broken_off = true;
    summary_.end += "; " + settings_.record_failed;
  }
  for (auto& report : reports_) {
    if (!report->WriteSummaryAndClose(summary_) && summary_.write_error.empty()) {
      summary_.write_error = report->error();
      if (progress_) progress_->Note(report->error());
    }
  }
  if (progress_) {
    const Summary& s = summary_;
    progress_->Done();
    progress_->Note(
        "summary: " + Counted(s.cycles, "cycle", "cycles") + ", " + Counted(s.resets, "reset", "resets") + ", " +
        std::to_string(s.stopped) + " stopped, " + Counted(s.hangs, "hang", "hangs") + ", " +
        Counted(s.anomalies, "anomaly", "anomalies") +
        (s.boot_failures ? ", " + Counted(s.boot_failures, "boot failure", "boot failures") : "") +
        (s.slow_boots ? ", " + Counted(s.slow_boots, "slow boot", "slow boots") : "") +
        (s.unexpected_resets ? ", " + Counted(s.unexpected_resets, "unexpected reset", "unexpected resets") : "") +
        (s.device_changes ? ", " + Counted(s.device_changes, "device change", "device changes") : ""));
    if (!s.device_baseline.empty()) {
      progress_->Note("device baseline (" + s.device_baseline_from + "): " + s.device_baseline);
    }
    progress_->Note("boot time: " + BootTimesText(s));
    for (const std::string& line : FirmwareTimesLines(s)) progress_->Note(line);
    progress_->Note("failure rate: " + FailureRateText(s));
    if (s.stop_requested) {
      progress_->Note(std::string("stop: ") + (s.stop_confirmed   ? "confirmed"
                                               : s.stop_attempted ? "NOT confirmed"
                                                                  : "not reached (the run ended before it)"));
    }
    if (s.unfinished_cycle) {
      progress_->Note("cycle " + std::to_string(*s.unfinished_cycle) + " was still running at the end (not counted)");
    }
    if (s.machine_stopped_after) {
      progress_->Note("the machine stopped the run itself after " +
                      Counted(*s.machine_stopped_after, "cycle", "cycles"));
    }
    for (const std::string& disagreement : s.disagreements) progress_->Note("DISAGREEMENT: " + disagreement);
    if (s.cycles == 0) progress_->Note("no cycle was counted: a run that saw no whole cycle cannot pass");
    if (s.monitor_stalls) {
      progress_->Note("the monitor was stalled " + Counted(s.monitor_stalls, "time", "times") + ", " +
                      SecondsWithUnit(s.monitor_stalled) +
                      " in all: the cycles that ran meanwhile say so, and no boot was timed across a stall");
    }
    if (s.console_outage_count) {
      progress_->Note("the console was away " + Counted(s.console_outage_count, "time", "times") + ", " +
                      SecondsWithUnit(s.console_away) + " in all (" + OutagesList(s) + ")" +
                      ": the cycles it fell in say so and are left out of the boot times");
    }
    progress_->Note("end: " + s.end + (s.Passed() ? " (passed)" : " (FAILED)"));
  }
  return summary_.Passed() ? 0 : 1;
}

}  // namespace cycle_monitor
