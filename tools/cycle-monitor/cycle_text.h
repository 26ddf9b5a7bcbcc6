// How a cycle and its times read in the progress display and the reports.
#pragma once

#include <optional>
#include <string>

#include "tools/cycle-monitor/cycle_tracker.h"

namespace cycle_monitor {

std::string FormatSeconds(std::optional<double> seconds);  // "4.213 s" or "-"
std::string PromptsText(const CycleRecord& record);        // "5 4 3 2 1"
// "cycle 3: hang, boot 4.100 s, prompts 5 4 (prompt 3 overdue ...)"
std::string CycleLine(const CycleRecord& record);

}  // namespace cycle_monitor
