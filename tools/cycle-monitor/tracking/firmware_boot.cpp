/*
 * Converts the machine's nanosecond timing into a FirmwareBoot in milliseconds and gathers the
 * reasons not to use it. ParseFirmwareBootLine reads a console line and passes its parts to
 * FirmwareBootOf; AddConsoleFlags then weighs the result against the console's own times and the
 * previous boot's line. A single flag is enough to make the figures unusable, while the figures
 * themselves stay in place.
 */
#include "tools/cycle-monitor/tracking/firmware_boot.h"

#include <algorithm>

#include "tools/journal/journal_reader.h"

namespace cycle_monitor {
namespace {

// The console's times are to the millisecond and the lines arrive after
// their figures were taken: a second either way is noise, not a fault.
constexpr double kSlackSeconds = 1.0;

double Milliseconds(std::uint64_t ns) { return static_cast<double>(ns) / 1e6; }

}  // namespace

FirmwareBoot FirmwareBootOf(std::string_view source, const journal::FirmwareTiming& timing,
                            std::uint64_t since_reset_ns) {
  FirmwareBoot boot;
  boot.source = std::string(source);
  if (source == "fpdt") {
    boot.reset_end_ms = Milliseconds(timing.resetEnd);
    boot.loader_ms = Milliseconds(timing.loadImageStart);
    boot.application_ms = Milliseconds(timing.startImageStart);
  } else if (since_reset_ns != 0) {
    // Zero means not known, so the figure stays empty instead of reading as a boot of 0 ms.
    boot.application_ms = Milliseconds(since_reset_ns);
  }
  for (const std::string& flag : timing.flags) AddFlag(boot, flag);
  // A source the machine does not name is no figure to trust.
  if (source != "fpdt" && source != "tsc") AddFlag(boot, "unknown-source");
  return boot;
}

std::optional<FirmwareBootLine> ParseFirmwareBootLine(std::string_view line) {
  const std::optional<journal::TimingLine> timing = journal::ParseTimingLine(line);
  if (!timing) return std::nullopt;
  return FirmwareBootLine{FirmwareBootOf(timing->source, timing->timing, timing->sinceReset), timing->sinceReset};
}

void AddFlag(FirmwareBoot& boot, std::string_view flag) {
  if (std::find(boot.flags.begin(), boot.flags.end(), flag) == boot.flags.end()) boot.flags.emplace_back(flag);
}

void AddConsoleFlags(FirmwareBoot& boot, std::optional<double> console_boot_s, const TimingLineSeen& now,
                     const std::optional<TimingLineSeen>& previous) {
  // With a console boot of 12.5 s, 14,000 ms is flagged (14 > 13.5) and 13,400 ms is not.
  if (boot.application_ms && console_boot_s && *boot.application_ms / 1000 > *console_boot_s + kSlackSeconds) {
    AddFlag(boot, kLongerThanCycle);
  }
  if (previous && now.since_reset_ns != 0 && previous->since_reset_ns != 0 && now.at > previous->at) {
    const double between = now.at - previous->at;
    // Both counters become doubles before the subtraction: after a real restart the later one is
    // usually smaller, and an unsigned difference would wrap to a huge growth.
    const double grew = (static_cast<double>(now.since_reset_ns) - static_cast<double>(previous->since_reset_ns)) / 1e9;
    if (between >= 2 * kSlackSeconds && grew + kSlackSeconds >= between) AddFlag(boot, kNoRestart);
  }
}

}  // namespace cycle_monitor
