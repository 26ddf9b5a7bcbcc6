// The firmware's own boot timing of one cycle, from the machine's timing line
// on the console or its journal record: the time from the reset to the reset
// end, to the loader (load-image start) and to the application (start-image
// start, or the counter at the application's entry). Figures known to be
// bogus keep their raw values for the reports but carry their reasons, and
// never reach the statistics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace journal {
struct FirmwareTiming;  // tools/journal/journal_reader.h
}

namespace cycle_monitor {

struct FirmwareBoot {
  std::string source;  // "fpdt": the firmware's records; "tsc": the counter at entry
  // Milliseconds since the reset; none where the source has no such figure.
  std::optional<double> reset_end_ms;
  std::optional<double> loader_ms;
  std::optional<double> application_ms;
  // Why the figures are bogus: the machine's flags, then the host's.
  std::vector<std::string> flags;

  // A figure the statistics and the boot-time limit may take.
  bool Usable() const { return flags.empty() && application_ms.has_value(); }
  bool operator==(const FirmwareBoot&) const = default;
};

// The host's flags (journal::HostTimingFlags names them alike).
inline constexpr std::string_view kLongerThanCycle = "longer-than-cycle";
inline constexpr std::string_view kNoRestart = "no-restart";

// The figures of a timing line or record: from the FPDT's stamps with
// source "fpdt", else only the time to the application, from `since_reset_ns`
// (0: not known).
FirmwareBoot FirmwareBootOf(std::string_view source, const journal::FirmwareTiming& timing,
                            std::uint64_t since_reset_ns);

// The machine's timing line (after any console's prefix), read; nothing when
// the line is not one, or not whole.
struct FirmwareBootLine {
  FirmwareBoot boot;
  std::uint64_t since_reset_ns = 0;
};
std::optional<FirmwareBootLine> ParseFirmwareBootLine(std::string_view line);

// Adds `flag` unless it is there.
void AddFlag(FirmwareBoot& boot, std::string_view flag);

// What the console's times tell of a cycle's figures:
//   longer-than-cycle: the time to the application exceeds the boot the
//     console saw (from the reset to the first prompt, which follows the
//     timing line) by more than a second;
//   no-restart: the counter's time since reset grew from the previous
//     boot's line to this one's by at least the time between the two lines,
//     less a second: it went on through the reset.
struct TimingLineSeen {
  double at = 0;                     // the console time of the line
  std::uint64_t since_reset_ns = 0;  // the counter's figure it gave
};
void AddConsoleFlags(FirmwareBoot& boot, std::optional<double> console_boot_s, const TimingLineSeen& now,
                     const std::optional<TimingLineSeen>& previous);

}  // namespace cycle_monitor
