/*
 * Picks the boot time a cycle is held to and words the complaint when it exceeds the limit; the
 * tracker's SlowBoot() takes an empty SlowBootIssue as "not slow".
 */
#include "tools/cycle-monitor/tracking/cycle_record.h"

#include <cstdio>

namespace cycle_monitor {

std::string_view OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kReset: return "reset";
    case Outcome::kStopped: return "stopped";
    case Outcome::kHang: return "hang";
    case Outcome::kAnomaly: return "anomaly";
    case Outcome::kBootFailure: return "boot-failure";
    case Outcome::kSlowBoot: return "slow-boot";
    case Outcome::kUnexpectedReset: return "unexpected-reset";
    case Outcome::kDeviceChange: return "device-change";
  }
  return "anomaly";
}

std::optional<JudgedBoot> JudgedBootTime(const CycleRecord& record) {
  // Comes first, so a cycle whose console boot time was left out because of a stall can still be
  // judged.
  if (record.firmware_boot && record.firmware_boot->Usable())
    return JudgedBoot{*record.firmware_boot->application_ms / 1000, true};
  if (record.boot_time) return JudgedBoot{*record.boot_time, false};
  return std::nullopt;
}

std::string_view JudgedBootName(bool by_firmware) {
  return by_firmware ? "by the firmware's own figure (to the application)" : "by the console";
}

std::string SlowBootIssue(const CycleRecord& record, std::optional<double> max_boot_time) {
  const std::optional<JudgedBoot> boot = JudgedBootTime(record);
  // The limit itself is allowed: with 10, a boot of 10.0 s passes and 10.5 s is reported.
  if (!max_boot_time || !boot || !(boot->seconds > *max_boot_time)) return "";
  char issue[160];
  // %s needs a terminated string, which a string_view does not promise; the temporary copy lives
  // until the call returns.
  std::snprintf(issue, sizeof issue, "boot took %.3f s %s, more than the %g s allowed", boot->seconds,
                std::string(JudgedBootName(boot->by_firmware)).c_str(), *max_boot_time);
  return issue;
}

}  // namespace cycle_monitor
