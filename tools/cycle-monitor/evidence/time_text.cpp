/*
 * Turns seconds and moments into report text, and reads one UTC form back into seconds since 1970.
 * The functions share no state; those that add a unit to a bare number call the unitless one, so
 * both give the same digits. Calendar forms go through gmtime_r and timegm, so the machine's own
 * time zone plays no part.
 */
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

// Floor rather than rounding, so a second counts only once it has gone by: 23.9 gives "23".
std::string WholeSecondsNumber(double seconds) { return std::to_string(static_cast<long long>(std::floor(seconds))); }

std::string HoursMinutesSeconds(double seconds) {
  const auto whole = static_cast<std::uint64_t>(std::max(0.0, seconds));
  char text[64];
  if (whole >= 3600) {
    // 3725 s is 1 h, then 62 % 60 = 2 min and 3725 % 60 = 5 s: "1 h 02 min 05 s".
    std::snprintf(text, sizeof text, "%" PRIu64 " h %02" PRIu64 " min %02" PRIu64 " s", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else if (whole >= 60) {
    std::snprintf(text, sizeof text, "%" PRIu64 " min %02" PRIu64 " s", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  }
  return text;
}

std::optional<double> ParseUtcTimestamp(const std::string& text) {
  std::tm parts{};
  int used = 0;
  // %n does not count towards the 6 and stores how far the scan got. 19 is the length of
  // "2026-03-01T14:05:09", so a one-digit month, which ends at 18, is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                  &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &used) != 6 ||
      used != 19) {
    return std::nullopt;
  }
  double fraction = 0;
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    double scale = 0.1;
    // Each digit weighs a tenth of the one before: ".25" adds 2 * 0.1 and 5 * 0.01.
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10) {
      fraction += (text[at] - '0') * scale;
    }
  }
  if (at + 1 != text.size() || text[at] != 'Z') return std::nullopt;
  if (parts.tm_mon < 1 || parts.tm_mon > 12 || parts.tm_mday < 1 || parts.tm_mday > 31 || parts.tm_hour > 23 ||
      parts.tm_min > 59 || parts.tm_sec > 60) {
    return std::nullopt;
  }
  // struct tm counts years from 1900 and months from 0, so the range checks above must run before
  // this shift.
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  return static_cast<double>(timegm(&parts)) + fraction;
}

std::string UtcClockText(double seconds) {
  const auto whole = static_cast<std::time_t>(std::floor(seconds));
  std::tm parts{};
  gmtime_r(&whole, &parts);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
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
