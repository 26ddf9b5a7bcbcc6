// How the run follows the cycle on its console: decided from what the
// console says it is.
#pragma once

#include <string>
#include <vector>

#include "tools/cycle-monitor/consoles/console_source.h"
#include "tools/cycle-monitor/evidence/log_header.h"
#include "tools/cycle-monitor/session.h"

namespace cycle_monitor {

// The session as the command line sets it up, before its console is open:
// the console's traits and a live run's start complete the settings.
struct SessionPlan {
  SessionSettings settings;
  ReplayChoices replay_choices;      // what a replay takes from the command line, not its log
  std::vector<std::string> on_hang;  // argv of the recovery command; empty: none
};

// Sets up `settings` for a console with these traits. A replay of a live
// run's log also takes that run's view from its header, but for the
// timeouts given to the replay itself (`choices`); a lab's record its stop
// and start.
void ApplyConsoleTraits(const ConsoleTraits& console, const ReplayChoices& choices, SessionSettings& settings);

}  // namespace cycle_monitor
