// How a set of boot times spreads: the figures a lab compares with its
// expected boot time (median, tail percentiles, standard deviation, extremes).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace cycle_monitor::statistics {

// The p-th percentile (0..100) of sorted values, interpolated linearly
// between the two nearest order statistics (Hyndman and Fan's definition 7,
// the default of R and NumPy). `sorted` must not be empty.
double Percentile(std::span<const double> sorted, double p);

// The median of `values` (reordered, not sorted), in linear time.
double MedianInPlace(std::span<double> values);

struct Spread {
  std::size_t count = 0;
  double min = 0;
  double max = 0;
  double mean = 0;
  double median = 0;
  double p95 = 0;
  double p99 = 0;
  // The sample standard deviation (n - 1 in the denominator); 0 for one value.
  double stddev = 0;
};

// Nothing for no values.
std::optional<Spread> Describe(std::vector<double> values);

// Bins for a histogram of `count` values by the Freedman-Diaconis rule
// (width 2 IQR / cbrt(n)), within [1, max_bins]; 1 when the values do not
// spread (an IQR of 0).
std::size_t FreedmanDiaconisBins(std::span<const double> sorted, std::size_t max_bins);

}  // namespace cycle_monitor::statistics
