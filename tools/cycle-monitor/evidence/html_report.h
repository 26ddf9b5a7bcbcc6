// The HTML report, the page a run is judged by and attached to a bug with:
// one self-contained file (the plotting library inlined, no network) with
// the run's verdict and what it ran on, its summary, the spread of its boot
// times, the boot time of every cycle plotted, a histogram of boot times, the
// failed cycles with the tail of each one's console log, and every cycle in a
// paged table. It is written whole at the end of a run, or later from a JSON
// report.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cycle-monitor/evidence/report.h"
#include "tools/cycle-monitor/tracking/cycle_tracker.h"
#include "tools/cycle-monitor/tracking/summary.h"

namespace cycle_monitor {

// What the page needs of the cycles: 16 bytes a cycle for the plot, and the
// details of the first failed cycles only, so 100,000 cycles stay small.
class HtmlRunData {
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
  };

  void Add(const CycleRecord& record);
  const std::vector<Point>& points() const { return points_; }
  const std::vector<Failure>& failures() const { return failures_; }
  std::uint64_t failure_count() const { return failure_count_; }

 private:
  std::vector<Point> points_;
  std::vector<Failure> failures_;
  std::uint64_t failure_count_ = 0;
};

struct HtmlRun {
  ReportContext context;
  Summary summary;
  bool passed = false;  // what the run's report says (see ExamineRun)
};

// Writes the page; false and `error` when it could not be written in full.
bool WriteHtmlReport(const std::string& path, const HtmlRun& run, const HtmlRunData& data, std::string& error);

// The report as a writer during a run: the file is created at once with a
// page that says the run has not finished, and rewritten whole at the end.
std::unique_ptr<ReportWriter> OpenHtmlReport(const std::string& path, const ReportContext& context, std::string& error);

}  // namespace cycle_monitor
