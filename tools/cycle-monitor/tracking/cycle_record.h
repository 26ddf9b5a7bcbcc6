// A finished cycle as the tracker hands it out: how it ended, its boot
// time and prompts; what the reports, the pages and the display are made of.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cycle_monitor {

// kUnexpectedReset: the machine's own record (a journal) shows a boot that
// never reached its reset mark: a watchdog, a power cut, a crash, a reset
// from outside.
enum class Outcome { kReset, kStopped, kHang, kAnomaly, kBootFailure, kSlowBoot, kUnexpectedReset };
std::string_view OutcomeName(Outcome outcome);
// Anything but a reset or a stop: the run fails, and the cycle's log is kept.
inline bool IsFailure(Outcome outcome) { return outcome != Outcome::kReset && outcome != Outcome::kStopped; }
// The machine is stuck until someone recovers it: a hang, or the firmware
// having given up booting.
inline bool NeedsRecovery(Outcome outcome) { return outcome == Outcome::kHang || outcome == Outcome::kBootFailure; }

struct CycleRecord {
  std::uint64_t number = 0;
  double began_at = 0;  // start of its boot: end of the previous countdown, power-on, ...
  double ended_at = 0;
  std::optional<double> boot_time;  // unknown when the boot's start was not seen
  std::vector<int> prompts;         // the seconds of each prompt, in order (bounded)
  Outcome outcome = Outcome::kReset;
  std::string reason;    // empty for reset and stopped
  bool stopped = false;  // the quiet after ESC confirmed the stop (even if the countdown had issues)
  // Seconds the console was away in this cycle: its output then is lost,
  // and its times are not counted in the statistics.
  double console_away = 0;
};

}  // namespace cycle_monitor
