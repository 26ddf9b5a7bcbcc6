// What a run's evidence says of it, read from its cycles and its summary
// instead of taken from the report's "passed" on trust: the verdict and why,
// how its boot times spread and how high its failure rate may be. A run's
// page, the index of many runs and two runs compared all go by it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/cycle-monitor/runs/run_record.h"
#include "tools/cycle-monitor/statistics/descriptive.h"

namespace cycle_monitor {

// The confidence of the intervals and bounds the pages show.
inline constexpr double kConfidence = 0.95;

struct RunFindings {
  bool passed = false;
  // In progress (RunRecord::running): not passed, and not failed either;
  // `why` says since when and how far it has come.
  bool running = false;
  // Why it failed, in a few words: "1 hang, 2 anomalies; the stop was not
  // confirmed". Empty when it passed.
  std::string why;
  // The report says the run passed where its cycles or summary say not.
  bool claim_contradicted = false;
  std::uint64_t cycles = 0;
  std::uint64_t failures = 0;
  // The failure rate's one-sided upper bound at 95 % (Clopper-Pearson).
  double failure_rate_upper = 1;
  std::optional<statistics::Spread> boots;  // of every timed boot
};

// What a run is called on the pages: its name, else what it watched.
std::string RunTitle(const ReportContext& context);

// Below this many boots a page shows no histogram: its bins would say more
// about where they were cut than about how the boots spread.
inline constexpr std::size_t kMinBootsForHistogram = 8;
// A histogram's bins for these boots by the Freedman-Diaconis rule (at most
// 60), or none for fewer than kMinBootsForHistogram.
std::optional<std::size_t> HistogramBins(std::vector<double> boots);

// A run passes when its evidence says so and so does its report: a report
// that says "passed" over a hung cycle fails, and so does one the monitor
// failed for what its cycles do not show (the console lost, say).
RunFindings ExamineRun(const RunRecord& run);

}  // namespace cycle_monitor
