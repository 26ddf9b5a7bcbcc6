/*
 * Formats figures for reading, rounding so that the text never contradicts the value: a difference
 * gets its sign after rounding, and an interval's high end is formatted first because its decimals
 * set those of the low end.
 */
#include "tools/cycle-monitor/runs/figure_text.h"

#include <cmath>
#include <cstdio>

#include "tools/cycle-monitor/evidence/cycle_text.h"
#include "tools/cycle-monitor/evidence/time_text.h"

namespace cycle_monitor {

std::string SignedSeconds(double seconds) {
  const double rounded = RoundedToMillisecond(seconds);
  // A difference of -0.0004 ends here, without a sign.
  if (rounded == 0) return "0.000 s";
  return (rounded > 0 ? "+" : "-") + SecondsWithUnit(std::abs(rounded));
}

std::string PValue(double p) {
  if (p < 1e-12) return "p < 1e-12";
  char text[32];
  // %g keeps 0.00012 as it is and writes smaller ones with an exponent.
  std::snprintf(text, sizeof text, "p = %.2g", p);
  return text;
}

std::string PercentRange(const statistics::Interval& interval) {
  const std::string high = PercentRoundedUp(interval.high);
  const std::size_t point = high.find('.');
  // "2.59" has four characters and its point at 1, which gives 2 decimals.
  const int decimals = point == std::string::npos ? 0 : static_cast<int>(high.size() - point - 1);
  const double scale = std::pow(10.0, decimals);
  char low[48];
  // The tiny factor offsets binary error before the floor: 0.29 * 100 comes out just under 29 and
  // would print as 28.
  std::snprintf(low, sizeof low, "%.*f", decimals, std::floor(interval.low * 100 * scale * (1 + 1e-12)) / scale);
  return std::string(low) + " % to " + high + " %";
}

}  // namespace cycle_monitor
