// The first line of a live run's console log: what the console let the
// monitor know (QEMU reports resets, a serial port may be joined mid-cycle),
// the timeouts and the longest boot allowed, whether the run was to stop the
// cycle and had a recovery command, and when it started, under what name and
// meta. A replay of the log takes the same view, so it decides as the live
// run did and reports the run's own date.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tools/cycle-monitor/tracking/cycle_tracker.h"

namespace cycle_monitor {

// What a run was set to do beside following the cycle.
struct RunPlan {
  bool stop_requested = false;  // to stop the cycle, after its cycles or its time
  bool recovery = false;        // to run a recovery command after a hang
};

// Who ran and when, as the reports give it.
struct RunLabel {
  std::string started_at;  // wall-clock start, ISO 8601 UTC; empty: unknown
  std::optional<std::string> name;
  std::map<std::string, std::string> meta;
};

// "monitor 1.0.0 boot_seen_from_start=1 resets_reported=1 ... started_at=...
// name=board%2007 meta.firmware=1.4", written as a mark. The name and the
// meta values are percent-encoded: a header is one line of words.
std::string LogHeader(const TrackerSettings& tracker, const RunPlan& plan, const RunLabel& label = {});

struct ReplayChoices {
  bool hang_timeout_given = false;  // the replay's own options win over the log's
  bool stop_timeout_given = false;
  bool max_boot_time_given = false;
};

// Whether a mark is a run's header: one begins every live run's log.
bool IsLogHeader(std::string_view mark);

// Applies a header read back from a log; false when `mark` is not one. The
// label's name and meta are set from the header only where they are not set
// already (given to the replay itself).
bool ApplyLogHeader(std::string_view mark, const ReplayChoices& choices, TrackerSettings& tracker, RunPlan& plan,
                    RunLabel& label);

// Percent-encoding of the bytes outside A-Z a-z 0-9 and "-._~:/+,@", and
// back; nothing for text that is not such an encoding.
std::string PercentEncoded(std::string_view text);
std::optional<std::string> PercentDecoded(std::string_view text);

}  // namespace cycle_monitor
