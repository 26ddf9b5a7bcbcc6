// The parts of the monitor's pages that are files of their own: the
// plotting library (Chart.js from Debian's libjs-chart.js), the script every
// page shares, each page's own script, and the style they share. They are
// built into the program, so a page is made anywhere and never fetches
// anything.
#pragma once

#include <string_view>

namespace cycle_monitor {

std::string_view ChartJsSource();
std::string_view CommonPageScript();
std::string_view ReportPageScript();
std::string_view FleetPageScript();
std::string_view ComparePageScript();
std::string_view TrendPageScript();
std::string_view ReportPageStyle();
// docs/triage.md, whose notes a run's page shows (see triage_notes.h).
std::string_view TriageNotesText();

}  // namespace cycle_monitor
