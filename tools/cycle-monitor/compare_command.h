// `cycle-monitor compare BASE.json NEW.json`: two runs compared from their
// JSON reports, for a release gate: exit 1 when NEW boots slower than BASE by
// more than the tolerance with 95 % confidence or fails more often, 0 when
// not, 2 for bad input. With --html, the page that draws both.
#pragma once

#include <ostream>

namespace cycle_monitor {

// `argv[1]` is "compare". Returns the exit status.
int RunCompareCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace cycle_monitor
