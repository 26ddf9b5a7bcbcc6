// The command line read once into what a run needs, in parts: the console
// it watches, the session's settings, where it writes and what its reports
// say of it. Each part goes only where it is used.
#pragma once

#include "tools/cycle-monitor/console_factory.h"
#include "tools/cycle-monitor/console_settings.h"
#include "tools/cycle-monitor/options.h"
#include "tools/cycle-monitor/output_paths.h"
#include "tools/cycle-monitor/run_context.h"

namespace cycle_monitor {

struct MonitorPlan {
  ConsolePlan console;
  SessionPlan session;
  OutputPlan outputs;
  ReportPlan report;
};

MonitorPlan MakeMonitorPlan(const Options& options);

}  // namespace cycle_monitor
