// What the operator sees while a run goes on: a one-line status on a
// terminal, plain lines otherwise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "tools/cycle-monitor/cycle_tracker.h"
#include "tools/cycle-monitor/summary.h"

namespace cycle_monitor {

class Progress {
 public:
  Progress(std::FILE* out, bool terminal, std::optional<std::uint64_t> target)
      : out_(out), terminal_(terminal), target_(target) {}
  void CycleFinished(const CycleRecord& record, const Summary& summary);
  void Note(const std::string& line);
  void Done();

 private:
  void ClearStatus();
  void ShowStatus();
  std::FILE* out_;
  bool terminal_;
  std::optional<std::uint64_t> target_;
  bool status_shown_ = false;
  std::string status_;
};

}  // namespace cycle_monitor
