// The first line of a live run's console log: what the console let the
// monitor know (QEMU reports resets, a serial port may be joined mid-cycle),
// the timeouts, and whether the run was to stop the cycle and had a recovery
// command. A replay of the log takes the same view, so it decides as the
// live run did.
#pragma once

#include <string>
#include <string_view>

#include "tools/cycle-monitor/tracking/cycle_tracker.h"

namespace cycle_monitor {

// What a run was set to do beside following the cycle.
struct RunPlan {
  bool stop_requested = false;  // to stop the cycle, after its cycles or its time
  bool recovery = false;        // to run a recovery command after a hang
};

// "monitor 1.0.0 boot_seen_from_start=1 resets_reported=1 ...", written as a mark.
std::string LogHeader(const TrackerSettings& tracker, const RunPlan& plan);

struct ReplayChoices {
  bool hang_timeout_given = false;  // the replay's own options win over the log's
  bool stop_timeout_given = false;
};

// Whether a mark is a run's header: one begins every live run's log.
bool IsLogHeader(std::string_view mark);

// Applies a header read back from a log; false when `mark` is not one.
bool ApplyLogHeader(std::string_view mark, const ReplayChoices& choices, TrackerSettings& tracker, RunPlan& plan);

}  // namespace cycle_monitor
