#include "tools/cycle-monitor/cycle_text.h"

#include <cstdio>

namespace cycle_monitor {

std::string FormatSeconds(std::optional<double> seconds) {
  if (!seconds) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", *seconds);
  return text;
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
                     ", boot " + FormatSeconds(record.boot_time) + ", prompts " +
                     (record.prompts.empty() ? std::string("none") : PromptsText(record));
  if (!record.reason.empty()) line += " (" + record.reason + ")";
  return line;
}

}  // namespace cycle_monitor
