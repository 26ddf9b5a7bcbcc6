/*
 * Carries an opened console's traits over into the session's settings before the run begins.
 */
#include "tools/cycle-monitor/console_settings.h"

namespace cycle_monitor {

void ApplyConsoleTraits(const ConsoleTraits& console, const ReplayChoices& choices, SessionSettings& settings) {
  TrackerSettings& tracker = settings.tracker;
  tracker.boot_seen_from_start = console.boot_seen_from_power_on;
  tracker.resets_reported = console.resets_reported;
  tracker.join_mid_countdown = console.may_join_mid_countdown;
  tracker.timed = console.timed;
  settings.can_type = console.can_type;
  settings.live_run.stop_requested = console.stop_requested;
  settings.record_failed = console.record_failed;
  if (!console.started_at.empty()) settings.label.started_at = console.started_at;
  // `emplace` leaves existing keys alone, so a label already set wins over the console's.
  for (const auto& [key, value] : console.meta) settings.label.meta.emplace(key, value);
  // Comes last, so the assignments above cannot overwrite what the header sets.
  if (!console.live_run_header.empty()) {
    ApplyLogHeader(console.live_run_header, choices, tracker, settings.live_run, settings.label);
  }
}

}  // namespace cycle_monitor
