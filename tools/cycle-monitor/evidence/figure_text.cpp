/*
 * Turns rates, differences and p-values into short strings. Percent picks its precision by size,
 * and PercentRange calls it for both ends of an interval. SignedSeconds leans on the time helpers
 * for rounding and the unit.
 */
#include "tools/cycle-monitor/evidence/figure_text.h"

#include <cmath>
#include <cstdio>

#include "tools/cycle-monitor/evidence/time_text.h"

namespace cycle_monitor {

std::string Percent(double rate) {
  const double percent = rate * 100;
  if (percent == 0) return "0 %";
  char text[32];
  if (percent >= 10) {
    std::snprintf(text, sizeof text, "%.3g %%", percent);
  } else {
    std::snprintf(text, sizeof text, "%.*f %%", percent >= 1 ? 2 : percent >= 0.01 ? 3 : 4, percent);
    // 0.740 reads 0.74: trailing zeros say nothing here.
    std::string trimmed = text;
    const std::size_t unit = trimmed.find(' ');
    // The loop stops at the decimal point, so zeros before it survive: 0.05 prints as "5.00 %" and
    // ends as "5 %".
    std::size_t end = unit;
    while (end > 0 && trimmed[end - 1] == '0') --end;
    if (end > 0 && trimmed[end - 1] == '.') --end;
    return trimmed.substr(0, end) + trimmed.substr(unit);
  }
  return text;
}

std::string SignedSeconds(double seconds) {
  // The sign is chosen after rounding, so a difference that rounds to nothing carries none.
  const double rounded = RoundedToMillisecond(seconds);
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
  return Percent(interval.low) + " to " + Percent(interval.high);
}

}  // namespace cycle_monitor
