// Where a run writes, checked before it starts: no two outputs on one file,
// and nothing written over the log a replay reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/cycle-monitor/console_factory.h"
#include "tools/cycle-monitor/evidence/report.h"
#include "tools/cycle-monitor/pages/html_report.h"

namespace cycle_monitor {

// Where a run writes: each report's path (empty: not written, "-": standard
// output) and the log directory (empty: none).
struct OutputPlan {
  std::string html;
  std::string json;
  std::string csv;
  std::string junit;
  std::string log_dir;
};

// Every report a run can write: the option that asks for it, where the
// plan keeps its path, and its opener. In the order a run opens them: the
// HTML page first, as it is written whole at the end, so that a page that
// cannot be written fails the run before the other reports record it.
struct ReportOutput {
  std::string_view option;
  std::string_view label;  // what the end of a run calls it: "JSON report: run.json"
  std::string OutputPlan::*path;
  ReportOpener open;
};
inline constexpr ReportOutput kReportOutputs[] = {
    {"--html", "HTML report", &OutputPlan::html, OpenHtmlReport},
    {"--json", "JSON report", &OutputPlan::json, OpenJsonReport},
    {"--csv", "CSV report", &OutputPlan::csv, OpenCsvReport},
    {"--junit", "JUnit report", &OutputPlan::junit, OpenJunitReport},
};

// The directory failed cycles' logs go to: --log-dir. Without it only a
// hang's log (and its recovery's output) is kept, beside the first report
// file given (in the order above); with no report file either it returns
// empty: the session then makes a fresh folder under $TMPDIR at the first
// hang. Never the current directory, unless a report goes there.
std::string CycleLogDirectory(const OutputPlan& outputs);

// A report goes to standard output (kStandardOutput, or a path that is it): the run's
// notes then go to standard error, and the report is all there is there.
bool ReportOnStandardOutput(const OutputPlan& outputs);

// A one-line reason to refuse the run, or nothing. An output another run
// holds is refused here too, before the console is opened (a console
// server may allow one client only); the run's own locks are taken when
// it opens its outputs. `console` is checked for a record read that an
// output would overwrite.
std::optional<std::string> CheckOutputPaths(const OutputPlan& plan, const ConsolePlan& console);

}  // namespace cycle_monitor
