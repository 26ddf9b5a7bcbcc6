// `cycle-monitor report`: the HTML pages made after the runs from their JSON
// reports. One report gives the run's own page; several (or --pages) give
// an index with a row a run, and each run's page beside it.
#pragma once

#include <ostream>

namespace cycle_monitor {

// `argv[1]` is "report". Returns the exit status: 0 when the pages were
// written, 2 for a usage error or a bad input (one line on `err`).
int RunReportCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace cycle_monitor
