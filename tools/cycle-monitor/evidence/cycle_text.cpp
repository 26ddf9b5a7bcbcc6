/*
 * Puts cycle records and the run's summary into words: single cycles, firmware and boot times,
 * console outages and the failure rate. The functions only build strings from what they are given,
 * the larger ones from small helpers for units and counts. Values that are absent are left out or
 * replaced by a phrase such as "not measured", so a figure that was not taken does not read as
 * zero.
 */
#include "tools/cycle-monitor/evidence/cycle_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/cycle-monitor/evidence/time_text.h"

namespace cycle_monitor {

// Only a count of exactly 1 takes the singular: "1 cycle", but "0 cycles".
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
  if (record.firmware_boot) line += ", firmware " + FirmwareBootText(*record.firmware_boot);
  if (!record.reason.empty()) line += " (" + record.reason + ")";
  return line;
}

std::string MillisecondsWithUnit(double ms) {
  char text[48];
  std::snprintf(text, sizeof text, "%.3f ms", ms);
  return text;
}

std::string FirmwareBootText(const FirmwareBoot& boot) {
  std::string text = boot.source;
  const char* separator = ": ";
  // kFirmwareFigures names the members to read, here through row.figure and in FirmwareTimesLines
  // through row.values, so both texts show the figures in the same order and with the same labels.
  for (const FirmwareFigure& row : kFirmwareFigures) {
    if (const std::optional<double>& value = boot.*row.figure) {
      text += separator + std::string(row.label) + " " + MillisecondsWithUnit(*value);
      // The colon goes before the first figure present, whichever that is; the later ones get
      // commas.
      separator = ", ";
    }
  }
  if (!boot.flags.empty()) {
    text += "; flagged";
    for (std::size_t i = 0; i < boot.flags.size(); ++i) text += (i ? ", " : " ") + boot.flags[i];
  }
  return text;
}

std::vector<std::string> FirmwareTimesLines(const Summary& summary) {
  std::vector<std::string> lines;
  if (summary.firmware_seen == 0) return lines;
  for (const FirmwareFigure& row : kFirmwareFigures) {
    const std::optional<statistics::Spread> spread = statistics::Describe(summary.*row.values);
    // A figure without values gets no line, while the count of flagged cycles below is added even
    // when it is 0.
    if (!spread) continue;
    lines.push_back("firmware boot " + std::string(row.label) + ": median " + MillisecondsWithUnit(spread->median) +
                    ", p95 " + MillisecondsWithUnit(spread->p95) + ", p99 " + MillisecondsWithUnit(spread->p99) +
                    ", min " + MillisecondsWithUnit(spread->min) + ", mean " + MillisecondsWithUnit(spread->mean) +
                    ", max " + MillisecondsWithUnit(spread->max) + ", stddev " + MillisecondsWithUnit(spread->stddev) +
                    " (" + Counted(spread->count, "cycle", "cycles") + ")");
  }
  std::string flagged = "firmware boot figures flagged, left out: " + std::to_string(summary.firmware_flagged) +
                        " of " + Counted(summary.firmware_seen, "cycle", "cycles");
  const char* separator = " (";
  for (const auto& [flag, count] : summary.firmware_flags) {
    flagged += separator + flag + " " + std::to_string(count);
    separator = ", ";
  }
  // The opening bracket comes from the first separator in the loop, so the closing one is due only
  // if there was a flag.
  if (!summary.firmware_flags.empty()) flagged += ")";
  lines.push_back(flagged);
  return lines;
}

std::string BootTimesText(const Summary& summary) {
  const std::optional<statistics::Spread> spread = summary.BootSpread();
  if (!spread) return "not measured";
  return "median " + SecondsWithUnit(spread->median) + ", p95 " + SecondsWithUnit(spread->p95) + ", p99 " +
         SecondsWithUnit(spread->p99) + ", min " + SecondsWithUnit(spread->min) + ", mean " +
         SecondsWithUnit(spread->mean) + ", max " + SecondsWithUnit(spread->max) + ", stddev " +
         SecondsWithUnit(spread->stddev) + " (" + Counted(spread->count, "boot", "boots") + " timed)";
}

std::string OutagesList(const Summary& summary, const std::function<std::string(const ConsoleOutage&)>& about) {
  constexpr std::size_t kShown = 5;
  std::string text;
  for (std::size_t i = 0; i < summary.console_outages.size() && i < kShown; ++i) {
    const ConsoleOutage& outage = summary.console_outages[i];
    text += (i ? "; at " : "at ") + SecondsWithUnit(outage.at) + " for " + SecondsWithUnit(outage.length) +
            (outage.back ? "" : " (lost)");
    // about may be an empty function, which adds nothing to the outage.
    if (about) text += about(outage);
  }
  const std::size_t shown = std::min(kShown, summary.console_outages.size());
  // The total is counted apart from the list: with 12 outages and 5 shown the text ends in "; 7
  // more". The comparison also keeps the unsigned subtraction from wrapping.
  if (summary.console_outage_count > shown)
    text += "; " + std::to_string(summary.console_outage_count - shown) + " more";
  return text;
}

// Rounds up so that an upper bound is not printed lower than it is, and adds decimals for small
// values to keep two significant digits.
std::string PercentRoundedUp(double fraction) {
  const double percent = fraction * 100;
  // Written as a negation so that NaN ends here too, along with zero and negative values, for
  // which the logarithm below has no usable result.
  if (!(percent > 0)) return "0.00";
  // For 0.00299 % the logarithm's floor is -3, which gives 4 decimals and "0.0030". For 12.341 %
  // it is 1, the result 0 is raised to 2 decimals, and the text is "12.35".
  const int decimals = std::clamp(1 - static_cast<int>(std::floor(std::log10(percent))), 2, 12);
  const double scale = std::pow(10.0, decimals);
  // A hair of slack: 0.3 must not become 0.31 through its binary fraction.
  const double rounded = std::ceil(percent * scale * (1 - 1e-12)) / scale;
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, rounded);
  return text;
}

std::string FailureRateText(const Summary& summary) {
  // Without cycles there is no rate to bound, so this comes before the bound is asked for.
  if (summary.cycles == 0) return "no cycles counted";
  return std::to_string(summary.Failures()) + " of " + Counted(summary.cycles, "cycle", "cycles") + ", at most " +
         PercentRoundedUp(summary.FailureRateUpper95()) + " % (95 % confidence)";
}

}  // namespace cycle_monitor
