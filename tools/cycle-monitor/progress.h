// What the operator sees while a run goes on: a one-line status on a
// terminal, plain lines otherwise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "tools/cycle-monitor/tracking/cycle_tracker.h"
#include "tools/cycle-monitor/tracking/summary.h"

namespace cycle_monitor {

// "cycle 4: booting 23 s", "cycle 4: prompt 3", "cycle 4: stopping: quiet 6 of 10 s"
std::string PhaseText(const CyclePhase& phase, double now, bool recovering);

// `text` cut to `columns` characters (UTF-8 sequences kept whole).
std::string FitToColumns(const std::string& text, std::size_t columns);

class Progress {
 public:
  // `columns`: the status line's width; 0 asks the terminal each time, so a
  // resized window is followed.
  Progress(std::FILE* out, bool terminal, std::optional<std::uint64_t> target, std::size_t columns = 0)
      : out_(out), terminal_(terminal), target_(target), columns_(columns) {}
  // The run's name, in front of the status line.
  void SetName(std::string name) { name_ = std::move(name); }
  void CycleFinished(const CycleRecord& record, const Summary& summary);
  // The cycle in progress; the line is rewritten only when its text changes.
  void ShowPhase(const CyclePhase& phase, double now, bool recovering);
  // A line above the status; its control characters are shown, not sent.
  void Note(const std::string& line);
  void Done();

 private:
  void ClearStatus();
  void ShowStatus();
  std::size_t Columns() const;
  std::FILE* out_;
  bool terminal_;
  std::optional<std::uint64_t> target_;
  std::size_t columns_;
  bool status_shown_ = false;
  std::string phase_;   // where the cycle in progress stands
  std::string totals_;  // the counts after the last finished cycle
  std::string shown_;   // the status line as written
  std::string name_;
};

}  // namespace cycle_monitor
