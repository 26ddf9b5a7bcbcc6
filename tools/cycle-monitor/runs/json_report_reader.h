// Reads a JSON report of cycle-monitor back, so the HTML report can be made
// after the run: from a lab run's JSON report, for instance. The cycles are
// read one at a time into the compact form the page needs.
#pragma once

#include <istream>
#include <string>

#include "tools/cycle-monitor/runs/run_record.h"

namespace cycle_monitor {

// Fills `run` and `data`; false and a one-line `error` for anything that is
// not a complete JSON report. The log directory is the one the report
// records (its "log_dir", or an older report's --log-dir).
bool ReadJsonReport(std::istream& in, RunRecord& run, RunCycles& data, std::string& error);

// The same from the file at `path`; the error names the file. A relative
// log directory not found from here is looked for beside the report.
bool ReadJsonReportFile(const std::string& path, RunRecord& run, RunCycles& data, std::string& error);

}  // namespace cycle_monitor
