// How the comparison's figures read on its page and in `compare`'s lines:
// intervals of rates, signed differences of seconds, p-values.
#pragma once

#include <string>

#include "tools/cycle-monitor/statistics/failure_rate.h"

namespace cycle_monitor {

// "+1.298 s", "-0.020 s", "0.000 s": a difference, to the millisecond.
std::string SignedSeconds(double seconds);
// "p = 0.034", "p = 3.1e-07", "p < 1e-12": a p-value, two significant digits.
std::string PValue(double p);
// "0.44 % to 2.59 %": an interval of rates, widened by its rounding (the low
// end rounded down to the decimals of the high end, rounded up as
// PercentRoundedUp does), so that it still holds as printed.
std::string PercentRange(const statistics::Interval& interval);

}  // namespace cycle_monitor
