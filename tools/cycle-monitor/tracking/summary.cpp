/*
 * Adds each finished cycle to the run's totals and derives the mean, spread, failure bound and
 * verdict from them on request. Counting, failure totals, the verdict and name lookup all loop
 * over kOutcomeCounts, whose member pointers say which counter belongs to which outcome. An
 * outcome absent from that table would still raise `cycles` but no counter of its own.
 */
#include "tools/cycle-monitor/tracking/summary.h"

#include <algorithm>
#include <cmath>

#include "tools/cycle-monitor/statistics/failure_rate.h"

namespace cycle_monitor {

void Summary::Add(const CycleRecord& record) {
  ++cycles;
  for (const OutcomeCount& row : kOutcomeCounts) {
    if (row.outcome == record.outcome) ++(this->*row.count);
  }
  if (record.boot_time) {
    // To the millisecond, as the reports keep it: a boot is the difference of
    // two console times of whole milliseconds, and its floating-point residue
    // (11.564000000000002) would tip a median the reports read back the other
    // way (11.565 s here, 11.564 s on the pages).
    const double boot = std::round(*record.boot_time * 1000) / 1000;
    // The extremes start at 0, so the first boot has to replace them: a plain minimum would stay
    // at 0. This is why `boots_timed` goes up only afterwards.
    boot_min = boots_timed == 0 ? boot : std::min(boot_min, boot);
    boot_max = boots_timed == 0 ? boot : std::max(boot_max, boot);
    boot_sum += boot;
    boot_times.push_back(boot);
    ++boots_timed;
    last_boot = boot;
  }
  if (record.firmware_boot) {
    const FirmwareBoot& firmware = *record.firmware_boot;
    ++firmware_seen;
    if (!firmware.flags.empty()) ++firmware_flagged;
    for (const std::string& flag : firmware.flags) ++firmware_flags[flag];
    for (const FirmwareFigure& row : kFirmwareFigures) {
      // To the microsecond, as the reports keep them.
      const std::optional<double>& value = firmware.*row.figure;
      // A flagged cycle is counted above but adds no values. Each figure is optional by itself, so
      // the three lists may differ in length and do not line up by cycle.
      if (firmware.flags.empty() && value) (this->*row.values).push_back(std::round(*value * 1000) / 1000);
    }
  }
  if (const std::optional<JudgedBoot> judged = JudgedBootTime(record); judged && judged->by_firmware) {
    ++judged_by_firmware;
  }
}

std::optional<double> Summary::MeanBoot() const {
  if (boots_timed == 0) return std::nullopt;
  return boot_sum / static_cast<double>(boots_timed);
}

std::optional<statistics::Spread> Summary::BootSpread() const { return statistics::Describe(boot_times); }

std::uint64_t Summary::Failures() const {
  std::uint64_t failures = 0;
  for (const OutcomeCount& row : kOutcomeCounts) {
    if (IsFailure(row.outcome)) failures += this->*row.count;
  }
  return failures;
}

double Summary::FailureRateUpper95() const { return statistics::ClopperPearsonUpper(Failures(), cycles, 0.95); }

void Summary::AddOutage(const ConsoleOutage& outage) {
  ++console_outage_count;
  console_away += outage.length;
  // Past the limit an outage is still in the count and the total, so the list can be shorter than
  // `console_outage_count`.
  if (console_outages.size() < kMaxOutagesListed) console_outages.push_back(outage);
}

bool Summary::Passed() const {
  for (const OutcomeCount& row : kOutcomeCounts) {
    if (IsFailure(row.outcome) && this->*row.count != 0) return false;
  }
  // A run without cycles does not pass, though nothing in it failed. An unconfirmed stop counts
  // against the run only if one was requested.
  return cycles > 0 && missing_cycles == 0 && disagreements.empty() && !broken_off && write_error.empty() &&
         (!stop_requested || stop_confirmed);
}

// Finds the outcome by comparing with OutcomeName, so the names read back cannot drift from those
// written; an unknown name gives nothing.
std::optional<Outcome> OutcomeFromName(std::string_view name) {
  for (const OutcomeCount& row : kOutcomeCounts) {
    if (OutcomeName(row.outcome) == name) return row.outcome;
  }
  return std::nullopt;
}

}  // namespace cycle_monitor
