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

namespace {

std::size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = Utf8SequenceLength(text);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
    } else {
      out.append(text.data(), length);
      text.remove_prefix(length);
    }
  }
  return out;
}

std::string CycleLogPath(const std::string& directory, std::uint64_t number, std::string_view kind) {
  char name[32];
  std::snprintf(name, sizeof name, "/cycle-%06llu-", static_cast<unsigned long long>(number));
  return directory + name + std::string(kind) + ".log";
}

bool IsCycleLogName(std::string_view name) {
  constexpr std::string_view kHead = "cycle-", kTail = ".log";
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
