// A finished cycle as the tracker hands it out: how it ended, its boot
// time and prompts; what the reports, the pages and the display are made of.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cycle-monitor/tracking/firmware_boot.h"
#include "tools/journal/journal_reader.h"

namespace cycle_monitor {

// kUnexpectedReset: the machine's own record (a journal) shows a boot that
// never reached its reset mark: a watchdog, a power cut, a crash, a reset
// from outside. kDeviceChange: the machine's devices differ from the run's
// baseline, or it showed none to check (tracking/device_check.h).
enum class Outcome { kReset, kStopped, kHang, kAnomaly, kBootFailure, kSlowBoot, kUnexpectedReset, kDeviceChange };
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
  // What the machine listed of its devices as this cycle's boot began; none
  // when it printed or recorded no inventory.
  std::optional<journal::DeviceInventory> devices;
  std::optional<FirmwareBoot> firmware_boot;  // the machine's own figures, when it gave them
  // Seconds the console was away in this cycle: its output then is lost,
  // and its times are not counted in the statistics.
  double console_away = 0;
};

// The boot time a cycle is held to (--max-boot-time): the firmware's time to
// the application where it has a usable one, else the console's boot time.
struct JudgedBoot {
  double seconds = 0;
  bool by_firmware = false;
};
std::optional<JudgedBoot> JudgedBootTime(const CycleRecord& record);
// Which figure that was, in words: "by the console", or "by the firmware's own figure (...)".
std::string_view JudgedBootName(bool by_firmware);
// What a boot longer than `max_boot_time` says in its cycle's reason
// ("boot took 12.000 s by the console, more than the 10 s allowed"); empty
// when the boot was not longer, or not known.
std::string SlowBootIssue(const CycleRecord& record, std::optional<double> max_boot_time);

}  // namespace cycle_monitor
