// The run's aggregates, counted as cycles finish, and whether it passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cycle-monitor/statistics/descriptive.h"
#include "tools/cycle-monitor/tracking/cycle_tracker.h"

namespace cycle_monitor {

// A time the console was away: a network console dropped and was tried again.
struct ConsoleOutage {
  double at = 0;      // when it went, seconds from the run's start
  double length = 0;  // how long it stayed away (to the run's end, if it never came back)
  bool back = true;   // it came back; false: it was lost, and the run with it
};

// How the end of a run the operator stopped (SIGTERM) begins: the index
// tells such a run from one that ran all it was asked.
inline constexpr std::string_view kOperatorStopEnd = "stopped by the operator";

struct Summary {
  // The outages listed, at most; the count and the time away take in all.
  static constexpr std::size_t kMaxOutagesListed = 100;

  std::uint64_t cycles = 0;
  std::uint64_t resets = 0;
  std::uint64_t stopped = 0;
  std::uint64_t hangs = 0;
  std::uint64_t anomalies = 0;
  std::uint64_t boot_failures = 0;
  std::uint64_t slow_boots = 0;
  std::uint64_t unexpected_resets = 0;
  std::uint64_t device_changes = 0;
  std::uint64_t boots_timed = 0;
  double boot_sum = 0;
  double boot_min = 0;
  double boot_max = 0;
  std::optional<double> last_boot;
  // Every boot time, for the percentiles: 8 bytes a timed cycle, 8 MB for a
  // million cycles, the one thing a run keeps that grows with it.
  std::vector<double> boot_times;
  // The firmware's own figures (kFirmwareFigures), in ms, of the cycles
  // whose figures are not flagged; the cycles that gave figures, and those
  // flagged, by reason (a cycle may have several).
  std::vector<double> firmware_reset_end_ms;
  std::vector<double> firmware_loader_ms;
  std::vector<double> firmware_application_ms;
  std::uint64_t firmware_seen = 0;
  std::uint64_t firmware_flagged = 0;
  std::map<std::string, std::uint64_t> firmware_flags;
  // The cycles --max-boot-time held to the firmware's figure, not the console's.
  std::uint64_t judged_by_firmware = 0;
  bool stop_requested = false;
  bool stop_attempted = false;  // ESC was typed: the run got as far as its stop
  bool stop_confirmed = false;
  std::optional<std::uint64_t> unfinished_cycle;
  std::string end;                   // why the run ended, in a few words
  bool broken_off = false;           // the console went away before the run was over
  std::string write_error;           // the first report or log that could not be written
  std::uint64_t missing_cycles = 0;  // numbers absent from a report read back (never in a live run)
  // The machine ended the run itself (cycles=N on its console or in its
  // journal) after this many cycles, by its own count.
  std::optional<std::uint64_t> machine_stopped_after;
  // Where two records of the run disagree (the console's count and the
  // journal's, a torn journal record, a sequence missing): each fails the run.
  std::vector<std::string> disagreements;
  // The inventory every cycle's devices were held to (tracking/device_check.h),
  // as the machine prints it, and where it came from ("cycle 1",
  // "--device-baseline"); empty when the run showed none.
  std::string device_baseline;
  std::string device_baseline_from;
  // The monitor itself stalled (stopped, paused, swapped out): how often,
  // and for how long in all. The cycles a stall fell in say so; the run's
  // verdict does not change, as no deadline counted the stall.
  std::uint64_t monitor_stalls = 0;
  double monitor_stalled = 0;
  // The console went away and came back (or not): each, up to
  // kMaxOutagesListed; the cycles they fell in say so and are not timed.
  std::vector<ConsoleOutage> console_outages;
  std::uint64_t console_outage_count = 0;
  double console_away = 0;
  double elapsed = 0;

  // Keeps an outage in the count, the total and (while there is room) the list.
  void AddOutage(const ConsoleOutage& outage);

  void Add(const CycleRecord& record);
  std::optional<double> MeanBoot() const;
  // The spread of the boot times; nothing when none was timed.
  std::optional<statistics::Spread> BootSpread() const;
  // The cycles that failed, of any failed outcome.
  std::uint64_t Failures() const;
  // How high the failure rate may be, at 95 % confidence (one-sided
  // Clopper-Pearson): 0 failures in 1,000 cycles give about 0.003; 1 when
  // no cycle was counted.
  double FailureRateUpper95() const;
  // The verdict, the live run's and that of a report read back alike: at
  // least one cycle counted and none missing, every cycle passed, a
  // requested stop confirmed, the console not lost, all evidence written.
  bool Passed() const;
};

// Every outcome with the count the summary keeps of it, in the order reports
// show them. Summary::Add and Passed, the JSON report's counts, the page's
// table and plot, and reading a JSON report back all go by this table. One
// more outcome also needs: its enumerator, name and kind (Outcome,
// OutcomeName, IsFailure and NeedsRecovery in cycle_tracker.h/.cpp), a count
// in Summary, and its word in the terminal's summary line (session.cpp) and
// status line (progress.cpp); page/report.js draws it in a style of its own
// only once it is given one in STYLES.
struct OutcomeCount {
  Outcome outcome;
  std::string_view label;     // "boot failures"
  std::string_view json_key;  // "boot_failures"
  std::uint64_t Summary::*count;
};
inline constexpr OutcomeCount kOutcomeCounts[] = {
    {Outcome::kReset, "resets", "resets", &Summary::resets},
    {Outcome::kStopped, "stopped", "stopped", &Summary::stopped},
    {Outcome::kHang, "hangs", "hangs", &Summary::hangs},
    {Outcome::kAnomaly, "anomalies", "anomalies", &Summary::anomalies},
    {Outcome::kBootFailure, "boot failures", "boot_failures", &Summary::boot_failures},
    {Outcome::kSlowBoot, "slow boots", "slow_boots", &Summary::slow_boots},
    {Outcome::kUnexpectedReset, "unexpected resets", "unexpected_resets", &Summary::unexpected_resets},
    {Outcome::kDeviceChange, "device changes", "device_changes", &Summary::device_changes},
};

// The firmware's figures, in the order the reports show them: what the
// summary keeps of each, the cycle's field, and their names.
struct FirmwareFigure {
  std::string_view label;     // "to the application"
  std::string_view json_key;  // "application_ms"
  std::optional<double> FirmwareBoot::*figure;
  std::vector<double> Summary::*values;
};
inline constexpr FirmwareFigure kFirmwareFigures[] = {
    {"to reset end", "reset_end_ms", &FirmwareBoot::reset_end_ms, &Summary::firmware_reset_end_ms},
    {"to the loader", "loader_ms", &FirmwareBoot::loader_ms, &Summary::firmware_loader_ms},
    {"to the application", "application_ms", &FirmwareBoot::application_ms, &Summary::firmware_application_ms},
};

// The outcome that OutcomeName gives `name`, if any.
std::optional<Outcome> OutcomeFromName(std::string_view name);

}  // namespace cycle_monitor
