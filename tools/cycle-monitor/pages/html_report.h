// The HTML report, the page a run is judged by and attached to a bug with:
// one self-contained file (the plotting library inlined, no network) with
// the run's verdict and what it ran on, its summary, the spread of its boot
// times, the boot time of every cycle plotted, a histogram of boot times, the
// failed cycles with the tail of each one's console log, and every cycle in a
// paged table. It is written whole at the end of a run, or later from a JSON
// report.
#pragma once

#include <memory>
#include <string>

#include "tools/cycle-monitor/evidence/report.h"
#include "tools/cycle-monitor/runs/run_record.h"

namespace cycle_monitor {

// Writes the page; false and `error` when it could not be written in full.
bool WriteHtmlReport(const std::string& path, const RunRecord& run, const RunCycles& data, std::string& error);

// The report as a writer during a run: the file is created at once with a
// page that says the run has not finished, and rewritten whole at the end.
std::unique_ptr<ReportWriter> OpenHtmlReport(const std::string& path, const ReportContext& context, std::string& error);

}  // namespace cycle_monitor
