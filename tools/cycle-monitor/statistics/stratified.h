// Runs of several boards pooled without letting the boards' differences
// pass for a change: each board is compared with itself, and the boards'
// answers are combined. Boot times: each board's median shift, weighted by
// the inverse of its variance (fixed-effect meta-analysis), the variance read
// from the board's bootstrap interval. Failures: the Cochran-Mantel-Haenszel
// test over the boards' 2x2 tables, one-sided.
#pragma once

#include <cstdint>
#include <span>

#include "tools/cycle-monitor/statistics/comparison.h"

namespace cycle_monitor::statistics {

// The boards' shifts combined: the weighted mean and its normal interval at
// `confidence`. A board whose interval has no width (every boot alike) is
// taken as known to a millisecond. At least one shift.
MedianShift InverseVarianceShift(std::span<const MedianShift> boards, double confidence);

// One board's failures on both sides.
struct FailureTable {
  std::uint64_t failures_a = 0;
  std::uint64_t trials_a = 0;
  std::uint64_t failures_b = 0;
  std::uint64_t trials_b = 0;
};

// The one-sided p-value of the Cochran-Mantel-Haenszel test (with the
// continuity correction) that the second side fails more often, the boards
// as strata; 1 when no board has a failure or a variance.
double MantelHaenszelGreater(std::span<const FailureTable> boards);

}  // namespace cycle_monitor::statistics
