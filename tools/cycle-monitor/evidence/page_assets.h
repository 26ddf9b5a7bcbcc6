// The parts of the HTML report's page that are files of their own: the
// plotting library (Chart.js from Debian's libjs-chart.js), the page's script
// and its style. They are built into the program, so a report is made
// anywhere and never fetches anything.
#pragma once

#include <string_view>

namespace cycle_monitor {

std::string_view ChartJsSource();
std::string_view ReportPageScript();
std::string_view ReportPageStyle();

}  // namespace cycle_monitor
