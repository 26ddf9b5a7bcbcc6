// Where a run writes, checked before it starts: no two outputs on one file,
// and nothing written over the log a replay reads.
#pragma once

#include <optional>
#include <string>

#include "tools/cycle-monitor/options.h"

namespace cycle_monitor {

// The directory failed cycles' logs go to: --log-dir, or the current
// directory (hang logs only, their names prefixed "cycle-monitor-").
std::string CycleLogDirectory(const Options& options);

// A one-line reason to refuse the run, or nothing.
std::optional<std::string> CheckOutputPaths(const Options& options);

}  // namespace cycle_monitor
