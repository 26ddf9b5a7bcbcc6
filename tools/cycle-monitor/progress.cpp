#include "tools/cycle-monitor/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>

#include "tools/cycle-monitor/evidence/cycle_text.h"
#include "tools/cycle-monitor/evidence/markup_text.h"
#include "tools/cycle-monitor/evidence/time_text.h"

namespace cycle_monitor {
std::string PhaseText(const CyclePhase& phase, double now, bool recovering) {
  const double elapsed = std::max(0.0, now - phase.since);
  const std::string cycle = "cycle " + std::to_string(phase.cycle) + ": ";
  switch (phase.kind) {
    case CyclePhase::Kind::kJoining: return "waiting for a countdown " + WholeSeconds(elapsed);
    case CyclePhase::Kind::kBooting: return cycle + "booting " + WholeSeconds(elapsed);
    case CyclePhase::Kind::kCountdown:
      // A prompt comes every second: one that is late shows its age, so the
      // line still moves while the monitor waits for the next.
      return cycle + "prompt " + std::to_string(phase.prompt) +
             (elapsed >= 2 ? " (" + WholeSeconds(elapsed) + " ago)" : "");
    case CyclePhase::Kind::kStopping:
      return cycle + "stopping: quiet " + WholeSecondsNumber(elapsed) + " of " + WholeSeconds(phase.window);
    case CyclePhase::Kind::kHung:
      return cycle + (recovering ? "hung, recovery command running " : "hung, waiting for it to come back ") +
             WholeSeconds(elapsed);
    case CyclePhase::Kind::kOver: return "";
  }
  return "";
}

std::string FitToColumns(const std::string& text, std::size_t columns) {
  std::size_t shown = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes take no column of their own.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (shown++ == columns) return text.substr(0, i);
  }
  return text;
}

std::size_t Progress::Columns() const {
  if (columns_) return columns_;
  winsize size{};
  if (ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void Progress::ClearStatus() {
  if (status_shown_) std::fputs("\r\x1b[K", out_);
  status_shown_ = false;
}

void Progress::ShowStatus() {
  if (!terminal_) return;
  std::string status = phase_;
  if (!phase_.empty() && !totals_.empty()) status += " | ";
  status += totals_;
  // Twenty boards' monitors in twenty terminals: each line says whose it is.
  if (!status.empty() && !name_.empty()) status = name_ + ": " + status;
  // One column short of the width: a line that fills it wraps on some terminals.
  const std::size_t columns = Columns();
  status = FitToColumns(status, columns > 1 ? columns - 1 : 1);
  if (status_shown_ && status == shown_) return;
  ClearStatus();
  shown_ = status;
  if (status.empty()) return;
  std::fputs(status.c_str(), out_);
  std::fflush(out_);
  status_shown_ = true;
}

void Progress::Note(const std::string& line) {
  ClearStatus();
  // Notes carry the board's text and its console program's words.
  std::fprintf(out_, "%s\n", TerminalText(line).c_str());
  ShowStatus();
  std::fflush(out_);
}

void Progress::ShowPhase(const CyclePhase& phase, double now, bool recovering) {
  if (!terminal_) return;
  phase_ = PhaseText(phase, now, recovering);
  ShowStatus();
}

void Progress::CycleFinished(const CycleRecord& record, const Summary& summary) {
  if (!terminal_ || IsFailure(record.outcome)) Note(CycleLine(record));
  if (!terminal_) return;
  // The stopped cycle is the one after the last counted: count the others.
  const std::uint64_t done = summary.cycles - summary.stopped;
  std::string totals =
      target_ ? std::to_string(done) + " of " + Counted(*target_, "cycle", "cycles") : Counted(done, "cycle", "cycles");
  totals += " done | last boot " + SecondsWithUnit(summary.last_boot) + " | mean " +
            SecondsWithUnit(summary.MeanBoot()) + " | hangs " + std::to_string(summary.hangs);
  if (summary.anomalies) totals += " | anomalies " + std::to_string(summary.anomalies);
  if (summary.boot_failures) totals += " | boot failures " + std::to_string(summary.boot_failures);
  if (summary.slow_boots) totals += " | slow boots " + std::to_string(summary.slow_boots);
  if (summary.unexpected_resets) totals += " | unexpected resets " + std::to_string(summary.unexpected_resets);
  if (summary.device_changes) totals += " | device changes " + std::to_string(summary.device_changes);
  if (record.outcome == Outcome::kStopped) totals += " | stopped";
  // Shown with the phase at the next tick, a tenth of a second away: the new
  // counts beside the phase that just ended would flicker.
  totals_ = totals;
}

void Progress::Done() {
  if (status_shown_) std::fputs("\n", out_);
  status_shown_ = false;
  phase_.clear();
  totals_.clear();
  shown_.clear();
  std::fflush(out_);
}

}  // namespace cycle_monitor
