#include "tools/cycle-monitor/session.h"

#include <cinttypes>
#include <filesystem>
#include <system_error>

#include "tools/cycle-monitor/cycle_text.h"

namespace cycle_monitor {

Session::Session(const SessionSettings& settings, SessionActions& actions, double start_time)
    : settings_(settings), actions_(actions), start_time_(start_time), tracker_(settings.tracker, start_time) {}

bool Session::OpenLogs(std::string& error) {
  if (settings_.log_dir.empty()) return true;
  std::error_code code;
  std::filesystem::create_directories(settings_.log_dir, code);
  const std::string path = settings_.log_dir + "/console.log";
  console_file_.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (code || !console_file_) {
    error = "cannot write the console log in " + settings_.log_dir;
    return false;
  }
  console_log_ = std::make_unique<TimestampedLog>(console_file_);
  return true;
}

bool Session::StopWanted(double time) const {
  return (settings_.cycles && summary_.cycles >= *settings_.cycles) ||
         (settings_.duration && time - start_time_ >= *settings_.duration);
}

void Session::OnBytes(double time, std::string_view bytes) {
  if (finished_) return;
  OnTick(time);
  if (console_log_) console_log_->Write(time, bytes);
  recent_.Add(time, bytes);
  events_.clear();
  scanner_.Feed(bytes, time, events_);
  for (const ConsoleEvent& event : events_) {
    if (done_) break;
    if (event.kind == ConsoleEvent::Kind::kPrompt) {
      tracker_.OnPrompt(event.seconds, event.time);
      HandleFinished();
      MaybeStop(event.time);
    } else {
      tracker_.OnOtherText();
    }
  }
}

void Session::MaybeStop(double time) {
  // One ESC per prompt: the application reads one key per second, and the
  // firmware's terminal needs a pause after ESC to take it as the ESC key.
  if (done_ || !settings_.can_type || !StopWanted(time) || !tracker_.InCountdown()) return;
  if (esc_cycle_ != tracker_.CurrentCycle() && progress_) {
    progress_->Note("typing ESC to stop the cycle during cycle " + std::to_string(tracker_.CurrentCycle()));
  }
  actions_.SendEsc();
  tracker_.OnEscSent(time);
  esc_cycle_ = tracker_.CurrentCycle();
}

void Session::OnTick(double time) {
  if (finished_ || done_) return;
  tracker_.OnTick(time);
  HandleFinished();
}

void Session::OnReset(double time) {
  if (finished_ || done_) return;
  tracker_.OnReset(time);
  HandleFinished();
}

void Session::OnRecovered(double time, const std::string& result) {
  recovering_ = false;
  if (progress_) progress_->Note("recovery command " + result);
  tracker_.OnRecovered(time);
}

void Session::HandleFinished() {
  for (const CycleRecord& record : tracker_.TakeFinished()) {
    summary_.Add(record);
    for (auto& report : reports_) report->Add(record);
    if (progress_) progress_->CycleFinished(record, summary_);
    if (IsFailure(record.outcome)) SaveCycleLog(record);
    last_finish_offset_ = recent_.offset();

    if (esc_cycle_ == record.number) {
      if (record.outcome == Outcome::kStopped) {
        summary_.stop_confirmed = true;
        End("stop confirmed");
        continue;
      }
      if (++stop_attempts_ >= settings_.max_stop_attempts) {
        End("the stop by ESC was not confirmed after " + std::to_string(stop_attempts_) + " attempts");
        continue;
      }
    }
    if (record.outcome == Outcome::kHang && !done_) {
      if (settings_.recover_on_hang) {
        recovering_ = true;
        actions_.StartRecovery(record);
      } else {
        End("hang in cycle " + std::to_string(record.number));
      }
    }
  }
}

void Session::SaveCycleLog(const CycleRecord& record) {
  // A hang's log is kept even without a log directory; anomalies only with one.
  const bool fallback = settings_.log_dir.empty();
  const std::string& dir = fallback ? settings_.hang_log_fallback_dir : settings_.log_dir;
  if (dir.empty() || (fallback && record.outcome != Outcome::kHang)) return;
  char name[64];
  std::snprintf(name, sizeof name, "cycle-%06" PRIu64 "-%s.log", record.number,
                std::string(OutcomeName(record.outcome)).c_str());
  const std::string path = dir + (fallback ? "/cycle-monitor-" : "/") + name;
  std::ofstream file(path, std::ios::out | std::ios::trunc | std::ios::binary);
  // Without times (a plain replayed log) the cycle is cut by stream position.
  const std::uint64_t from_offset = settings_.tracker.timed ? 0 : last_finish_offset_;
  recent_.WriteWindow(record.began_at, record.ended_at, from_offset, file);
  file.close();
  if (!progress_) return;
  if (!file) {
    progress_->Note("warning: cannot write " + path);
  } else if (fallback) {
    progress_->Note("console log of cycle " + std::to_string(record.number) + " saved in " + path);
  }
}

void Session::End(const std::string& why) {
  if (done_) return;
  done_ = true;
  summary_.end = why;
}

void Session::OnEnd(double time, const std::string& why, bool broken_off) {
  if (finished_) return;
  if (!done_) {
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
  if (finished_ || done_) return;
  tracker_.OnEnd();
  summary_.unfinished_cycle = tracker_.UnfinishedCycle();
  End("interrupted");
}

int Session::Finish(double time) {
  if (finished_) return summary_.Passed() ? 0 : 1;
  finished_ = true;
  if (summary_.end.empty()) summary_.end = "ended";
  summary_.elapsed = time - start_time_;
  summary_.stop_requested = settings_.can_type && (settings_.cycles || settings_.duration);
  // A report already broken fails the run before any report records the
  // verdict; one that fails while being completed fails the reports after it.
  for (auto& report : reports_) {
    if (!report->Healthy() && summary_.report_error.empty()) summary_.report_error = "cannot write " + report->path();
  }
  for (auto& report : reports_) {
    if (!report->Finish(summary_) && summary_.report_error.empty()) {
      summary_.report_error = "cannot write " + report->path();
    }
  }
  if (progress_) {
    const Summary& s = summary_;
    progress_->Done();
    progress_->Note("summary: " + std::to_string(s.cycles) + " cycles, " + std::to_string(s.resets) + " resets, " +
                    std::to_string(s.stopped) + " stopped, " + std::to_string(s.hangs) + " hangs, " +
                    std::to_string(s.anomalies) + " anomalies");
    if (s.boots_timed) {
      progress_->Note("boot time: min " + FormatSeconds(s.boot_min) + ", mean " + FormatSeconds(s.MeanBoot()) +
                      ", max " + FormatSeconds(s.boot_max) + " (" + std::to_string(s.boots_timed) + " boots timed)");
    } else {
      progress_->Note("boot time: not measured");
    }
    if (s.stop_requested) progress_->Note(std::string("stop: ") + (s.stop_confirmed ? "confirmed" : "NOT confirmed"));
    if (s.unfinished_cycle) {
      progress_->Note("cycle " + std::to_string(*s.unfinished_cycle) + " was still running at the end (not counted)");
    }
    if (!s.report_error.empty()) progress_->Note("error: " + s.report_error);
    progress_->Note("end: " + s.end + (s.Passed() ? " (passed)" : " (FAILED)"));
  }
  return summary_.Passed() ? 0 : 1;
}

}  // namespace cycle_monitor
