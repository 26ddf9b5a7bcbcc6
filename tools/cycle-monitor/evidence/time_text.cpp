#include "tools/cycle-monitor/evidence/time_text.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace cycle_monitor {

std::string SecondsWithUnit(std::optional<double> seconds) {
  return seconds ? SecondsToMillisecond(*seconds) + " s" : "-";
}

std::string SecondsToMillisecond(double seconds) {
  char text[48];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

double RoundedToMillisecond(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }

std::string WholeSeconds(double seconds) { return WholeSecondsNumber(seconds) + " s"; }

std::string WholeSecondsNumber(double seconds) { return std::to_string(static_cast<long long>(std::floor(seconds))); }

std::string HoursMinutesSeconds(double seconds) {
  const auto whole = static_cast<std::uint64_t>(std::max(0.0, seconds));
  char text[64];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%" PRIu64 " h %02" PRIu64 " min %02" PRIu64 " s", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else if (whole >= 60) {
    std::snprintf(text, sizeof text, "%" PRIu64 " min %02" PRIu64 " s", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  }
  return text;
}

std::string NumberAsTyped(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

std::string UtcTimestamp(std::time_t seconds) {
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace cycle_monitor
