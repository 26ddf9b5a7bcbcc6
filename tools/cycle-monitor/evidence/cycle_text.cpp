#include "tools/cycle-monitor/evidence/cycle_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/cycle-monitor/evidence/time_text.h"

namespace cycle_monitor {

std::string Counted(std::uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string PromptsText(const CycleRecord& record) {
  std::string text;
  for (int s : record.prompts) {
    if (!text.empty()) text += ' ';
    text += std::to_string(s);
  }
  return text;
}

std::string CycleLine(const CycleRecord& record) {
  std::string line = "cycle " + std::to_string(record.number) + ": " + std::string(OutcomeName(record.outcome)) +
                     ", boot " + SecondsWithUnit(record.boot_time) + ", prompts " +
                     (record.prompts.empty() ? std::string("none") : PromptsText(record));
  if (!record.reason.empty()) line += " (" + record.reason + ")";
  return line;
}

std::string BootTimesText(const Summary& summary) {
  const std::optional<statistics::Spread> spread = summary.BootSpread();
  if (!spread) return "not measured";
  return "median " + SecondsWithUnit(spread->median) + ", p95 " + SecondsWithUnit(spread->p95) + ", p99 " +
         SecondsWithUnit(spread->p99) + ", min " + SecondsWithUnit(spread->min) + ", mean " +
         SecondsWithUnit(spread->mean) + ", max " + SecondsWithUnit(spread->max) + ", stddev " +
         SecondsWithUnit(spread->stddev) + " (" + Counted(spread->count, "boot", "boots") + " timed)";
}

std::string OutagesList(const Summary& summary) {
  constexpr std::size_t kShown = 5;
  std::string text;
  for (std::size_t i = 0; i < summary.console_outages.size() && i < kShown; ++i) {
    const ConsoleOutage& outage = summary.console_outages[i];
    text += (i ? "; at " : "at ") + SecondsWithUnit(outage.at) + " for " + SecondsWithUnit(outage.length) +
            (outage.back ? "" : " (lost)");
  }
  const std::size_t shown = std::min(kShown, summary.console_outages.size());
  if (summary.console_outage_count > shown)
    text += "; " + std::to_string(summary.console_outage_count - shown) + " more";
  return text;
}

std::string PercentRoundedUp(double fraction) {
  const double percent = fraction * 100;
  if (!(percent > 0)) return "0.00";
  const int decimals = std::clamp(1 - static_cast<int>(std::floor(std::log10(percent))), 2, 12);
  const double scale = std::pow(10.0, decimals);
  // A hair of slack: 0.3 must not become 0.31 through its binary fraction.
  const double rounded = std::ceil(percent * scale * (1 - 1e-12)) / scale;
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, rounded);
  return text;
}

std::string FailureRateText(const Summary& summary) {
  if (summary.cycles == 0) return "no cycles counted";
  return std::to_string(summary.Failures()) + " of " + Counted(summary.cycles, "cycle", "cycles") + ", at most " +
         PercentRoundedUp(summary.FailureRateUpper95()) + " % (95 % confidence)";
}

}  // namespace cycle_monitor
