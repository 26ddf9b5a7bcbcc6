// `cycle-monitor report RUN.json --html PAGE.html`: the HTML report made
// after the run from its JSON report.
#pragma once

#include <ostream>

namespace cycle_monitor {

// `argv[1]` is "report". Returns the exit status: 0 when the page was
// written, 2 for a usage error or a bad input (one line on `err`).
int RunReportCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace cycle_monitor
