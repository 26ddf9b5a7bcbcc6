// Whether two reports are of one run: the same board (name), host, console
// and start. A report copied elsewhere, or a replay of the run's own log, is
// the same run under another path; counted twice it would double a fleet's
// totals, and compared with itself it proves nothing.
#pragma once

#include <string>

#include "tools/cycle-monitor/runs/run_record.h"

namespace cycle_monitor {

// False when either start is unknown: undated runs cannot be told apart.
bool SameRun(const RunRecord& a, const RunRecord& b);

// "board-07 on lab-3, started 2026-12-15T16:39:47Z": what makes it that run.
std::string RunIdentityText(const RunRecord& run);

}  // namespace cycle_monitor
