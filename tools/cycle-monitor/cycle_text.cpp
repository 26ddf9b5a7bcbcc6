/*
 * Turns cycle records into one-line text and builds and recognises the file names of cycle logs.
 * CycleLine puts its line together from FormatSeconds and PromptsText, while CycleLogName and
 * IsCycleLogName must agree on one name pattern.
 */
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

std::string CycleLogName(std::uint64_t number, std::string_view kind) {
  char name[32];
  // Number 42 and kind "hang" give "cycle-000042-hang.log". Six digits are a minimum, and the
  // buffer has room for the 20 of the largest 64-bit number.
  std::snprintf(name, sizeof name, "cycle-%06llu-", static_cast<unsigned long long>(number));
  return name + std::string(kind) + ".log";
}

bool IsCycleLogName(std::string_view name) {
  constexpr std::string_view kHead = "cycle-", kTail = ".log";
  // The shortest name has 6 + 6 + 2 + 4 = 18 characters; checking this first keeps head and tail
  // from overlapping.
  if (name.size() < kHead.size() + 6 + 2 + kTail.size() || name.substr(0, kHead.size()) != kHead ||
      name.substr(name.size() - kTail.size()) != kTail) {
    return false;
  }
  name.remove_prefix(kHead.size());
  name.remove_suffix(kTail.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash < 6) return false;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return false;
  }
  return dash + 1 < name.size();
}

}  // namespace cycle_monitor
