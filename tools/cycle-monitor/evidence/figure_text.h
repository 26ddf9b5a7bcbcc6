// How the statistics read on the pages and in `compare`'s lines: rates as
// percentages, signed differences of seconds, p-values, each written one way.
#pragma once

#include <string>

#include "tools/cycle-monitor/statistics/failure_rate.h"

namespace cycle_monitor {

// 0.00735 reads "0.74 %", 0.5 "50 %", 0 "0 %": three significant digits at
// most, never fewer than the hundredth of a percent.
std::string Percent(double rate);
// "+1.298 s", "-0.020 s", "0.000 s": a difference, to the millisecond.
std::string SignedSeconds(double seconds);
// "p = 0.034", "p = 3.1e-07", "p < 1e-12": a p-value, two significant digits.
std::string PValue(double p);
// "0.12 % to 1.7 %": an interval of rates.
std::string PercentRange(const statistics::Interval& interval);

}  // namespace cycle_monitor
