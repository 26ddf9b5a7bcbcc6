// Two runs' boot times compared: how far the median moved, with a bootstrap
// confidence interval that is the same at every run (a fixed seed), and the
// Mann-Whitney rank test's p-value that the two come from one distribution.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tools/cycle-monitor/statistics/failure_rate.h"

namespace cycle_monitor::statistics {

struct MedianShift {
  double difference = 0;  // median(after) - median(before)
  Interval interval;      // its percentile bootstrap interval
};

inline constexpr std::uint64_t kBootstrapSeed = 20261215;
inline constexpr std::size_t kBootstrapResamples = 2000;

// Both samples must hold at least one value.
MedianShift BootstrapMedianShift(std::span<const double> before, std::span<const double> after, double confidence,
                                 std::size_t resamples = kBootstrapResamples, std::uint64_t seed = kBootstrapSeed);

// The two-sided p-value of the Mann-Whitney U test: exact for small samples
// without ties, else the normal approximation with the tie correction and a
// continuity correction. 1 when either sample is empty.
double MannWhitneyPValue(std::span<const double> a, std::span<const double> b);

}  // namespace cycle_monitor::statistics
