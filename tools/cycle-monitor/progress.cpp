#include "tools/cycle-monitor/progress.h"

#include "tools/cycle-monitor/cycle_text.h"

namespace cycle_monitor {

void Progress::ClearStatus() {
  if (status_shown_) std::fputs("\r\x1b[K", out_);
  status_shown_ = false;
}

void Progress::ShowStatus() {
  if (!terminal_ || status_.empty()) return;
  std::fputs(status_.c_str(), out_);
  std::fflush(out_);
  status_shown_ = true;
}

void Progress::Note(const std::string& line) {
  ClearStatus();
  std::fprintf(out_, "%s\n", line.c_str());
  ShowStatus();
  std::fflush(out_);
}

void Progress::CycleFinished(const CycleRecord& record, const Summary& summary) {
  if (!terminal_ || IsFailure(record.outcome)) Note(CycleLine(record));
  if (!terminal_) return;
  // The stopped cycle is the one after the last counted: count the others.
  const std::uint64_t done = summary.cycles - summary.stopped;
  std::string status = std::to_string(done);
  if (target_) status += " of " + std::to_string(*target_);
  status += done == 1 && !target_ ? " cycle done" : " cycles done";
  status += " | last boot " + FormatSeconds(summary.last_boot) + " | mean " + FormatSeconds(summary.MeanBoot()) +
            " | hangs " + std::to_string(summary.hangs);
  if (summary.anomalies) status += " | anomalies " + std::to_string(summary.anomalies);
  if (summary.boot_failures) status += " | boot failures " + std::to_string(summary.boot_failures);
  if (record.outcome == Outcome::kStopped) status += " | stopped";
  ClearStatus();
  status_ = status;
  ShowStatus();
}

void Progress::Done() {
  if (status_shown_) std::fputs("\n", out_);
  status_shown_ = false;
  status_.clear();
  std::fflush(out_);
}

}  // namespace cycle_monitor
