// The index of many runs, one page: a row a run with its verdict (as
// ExamineRun derives it), its cycles, failures by outcome, the median and
// 95th percentile of its boots, a small plot of its boot times and a link to
// its own page, under a chart of every run's median and 95th percentile.
// Each run is summed up into a row and its cycles dropped, so a hundred runs
// of 10,000 cycles never sit in memory together.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/cycle-monitor/pages/html_report.h"
#include "tools/cycle-monitor/runs/run_findings.h"

namespace cycle_monitor {

struct FleetRow {
  // The boot times of a stretch of cycles, for the row's small plot.
  struct Bucket {
    std::int32_t fastest_ms = -1;  // -1: no boot timed in this stretch
    std::int32_t median_ms = -1;
    std::int32_t slowest_ms = -1;
    std::uint32_t failed = 0;  // failed cycles in it
  };
  static constexpr std::size_t kBuckets = 100;

  std::string title;   // what the row is called: the run's name, else its source
  std::string report;  // the JSON report it was read from
  std::string href;    // its own page, relative to the index; empty when there is none
  RunRecord run;       // all but the cycles
  RunFindings findings;
  std::vector<Bucket> sketch;  // the cycles in order, in at most kBuckets stretches
};

// How the runs of an index stand: a run in progress is neither passed nor failed.
struct FleetCount {
  std::size_t runs = 0;
  std::size_t failed = 0;
  std::size_t running = 0;
};
FleetCount CountRuns(const std::vector<FleetRow>& rows);
// "1 of 3 runs failed", "all 2 finished runs passed, 1 still running".
std::string FleetHeadline(const FleetCount& count);

FleetRow SumUpRun(const RunRecord& run, const RunCycles& data, const std::string& report, const std::string& href);

// How the index is laid out beyond a row a run.
struct FleetLayout {
  // Rows grouped by this: "name" (the board, by its --name, else what it
  // watched) or a --meta key such as "firmware"; a heading and a summary a
  // group. Empty: one table in the order given.
  std::string group_by;
  // The trends page of these runs, relative to the index; empty when none.
  std::string trends_href;
};

// What a row's group is called under `key`; nullopt when its run does not say.
std::optional<std::string> GroupOf(const FleetRow& row, const std::string& key);

// Writes the index; false and `error` when it could not be written in full.
bool WriteFleetPage(const std::string& path, const std::vector<FleetRow>& rows, std::string& error,
                    const FleetLayout& layout = {});

}  // namespace cycle_monitor
