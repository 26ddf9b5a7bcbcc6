// A run as the pages see it: its context and summary, and what they draw of
// its cycles; filled during a live run or read back from a JSON report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/cycle-monitor/evidence/report.h"
#include "tools/cycle-monitor/tracking/cycle_record.h"
#include "tools/cycle-monitor/tracking/summary.h"

namespace cycle_monitor {

// What the page needs of the cycles: 16 bytes a cycle for the plot, and the
// details of the first failed cycles only, so 100,000 cycles stay small.
class RunCycles {
 public:
  static constexpr std::size_t kMaxFailureDetails = 2000;

  struct Point {
    std::uint64_t number;
    std::int32_t boot_ms;  // -1: not measured
    Outcome outcome;
  };
  struct Failure {
    std::uint64_t number;
    std::optional<double> boot_time;
    Outcome outcome;
    std::string reason;
    double began_at = 0;  // seconds into the run: its wall-clock time is the run's start and this
  };

  // A cycle whose firmware figures were flagged bogus, with the reasons.
  struct FlaggedFirmware {
    std::uint64_t number;
    FirmwareBoot boot;
  };

  // A cycle the console was away in, whatever its outcome: its page names
  // it beside the outage and shows its reason.
  struct AwayCycle {
    std::uint64_t number;
    double began_at;
    double ended_at;
    std::string reason;
  };

  void Add(const CycleRecord& record);
  const std::vector<Point>& points() const { return points_; }
  // The first kMaxFailureDetails of them.
  const std::vector<FlaggedFirmware>& flagged_firmware() const { return flagged_firmware_; }
  // The first kMaxFailureDetails of them.
  const std::vector<AwayCycle>& away_cycles() const { return away_cycles_; }
  const std::vector<Failure>& failures() const { return failures_; }
  std::uint64_t failure_count() const { return failure_count_; }

 private:
  std::vector<Point> points_;
  std::vector<Failure> failures_;
  std::vector<FlaggedFirmware> flagged_firmware_;
  std::vector<AwayCycle> away_cycles_;
  std::uint64_t failure_count_ = 0;
};

struct RunRecord {
  ReportContext context;
  Summary summary;
  bool passed = false;   // what the run's report says (see ExamineRun)
  bool finished = true;  // the report has its summary
  // No summary, and its monitor still holds the report: the run is in
  // progress, neither passed nor failed (a free one was killed).
  bool running = false;
};

}  // namespace cycle_monitor
