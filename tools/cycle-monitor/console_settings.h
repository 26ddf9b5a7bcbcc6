// How the run follows the cycle on its console: decided from what the
// console says it is.
#pragma once

#include "tools/cycle-monitor/consoles/console_source.h"
#include "tools/cycle-monitor/evidence/log_header.h"
#include "tools/cycle-monitor/session.h"

namespace cycle_monitor {

// Sets up `settings` for a console with these traits. A replay of a live
// run's log also takes that run's view from its header, but for the
// timeouts given to the replay itself (`choices`); a lab's record its stop
// and start.
void ApplyConsoleTraits(const ConsoleTraits& console, const ReplayChoices& choices, SessionSettings& settings);

}  // namespace cycle_monitor
