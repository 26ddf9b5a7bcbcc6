// Every way the monitor writes a time or a number of seconds, each named by
// what it writes. Milliseconds are all the console's timing can vouch for.
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace cycle_monitor {

// "4.213 s", or "-" when unknown: the progress lines and the pages.
std::string SecondsWithUnit(std::optional<double> seconds);
// "4.213": to the millisecond, without a unit, for the CSV and JUnit files.
std::string SecondsToMillisecond(double seconds);
// 4.2134 becomes 4.213: a number for the JSON report.
double RoundedToMillisecond(double seconds);
// "23 s": the whole seconds gone by, for the live status line.
std::string WholeSeconds(double seconds);
// "23": the same without the unit.
std::string WholeSecondsNumber(double seconds);
// "1 h 02 min 03 s", "2 min 05 s", "4.2 s": how long a run took.
std::string HoursMinutesSeconds(double seconds);
// "2026-03-01T14:05:09Z": a moment to the second, in UTC, as the reports
// give when a run started.
std::string UtcTimestamp(std::time_t seconds);
// A report's start read back: "2026-03-01T14:05:09Z", with or without a
// fraction of a second; nullopt for anything else (a local time with an
// offset, a date alone), which the pages then leave without a wall clock.
std::optional<double> ParseUtcTimestamp(const std::string& text);
// "2026-03-01 14:05:09 UTC": a moment as the pages show it.
std::string UtcClockText(double seconds);
// "0.1", "120", "10000000": a number as a user types it; up to 15
// significant digits, so it reads back as the same double.
std::string NumberAsTyped(double value);

}  // namespace cycle_monitor
