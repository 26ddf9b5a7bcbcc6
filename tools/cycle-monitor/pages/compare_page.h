// Two runs compared, on one page: the answer of the comparison (see
// run_comparison.h), both runs' figures side by side, and their boot times
// drawn over each other: the empirical distribution functions, histograms on
// shared bins, and each run's boot time per cycle.
#pragma once

#include <string>

#include "tools/cycle-monitor/pages/html_report.h"
#include "tools/cycle-monitor/runs/run_comparison.h"

namespace cycle_monitor {

struct ComparedRun {
  std::string report;  // the JSON report it was read from
  const RunRecord& run;
  const RunCycles& data;
};

// Writes the page; false and `error` when it could not be written in full.
bool WriteComparePage(const std::string& path, const ComparedRun& base, const ComparedRun& candidate,
                      const RunComparison& comparison, std::string& error);

}  // namespace cycle_monitor
