/*
 * Reduces samples to order statistics. Percentile interpolates in values already sorted, so
 * Describe sorts its own copy once for the extremes and percentiles, and FreedmanDiaconisBins
 * relies on its caller's order. MedianInPlace needs no sorted input and selects the middle
 * instead.
 */
#include "tools/cycle-monitor/statistics/descriptive.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace cycle_monitor::statistics {

double Percentile(std::span<const double> sorted, double p) {
  // A fractional index: for 10, 20, 30, 40 and p = 95 it is 2.85, giving 30 + 0.85 * 10 = 38.5.
  const double rank = std::clamp(p, 0.0, 100.0) / 100.0 * static_cast<double>(sorted.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(rank));
  // At p = 100 `below` is already the last index, so the neighbour must not pass it.
  const std::size_t above = std::min(below + 1, sorted.size() - 1);
  return sorted[below] + (rank - static_cast<double>(below)) * (sorted[above] - sorted[below]);
}

double MedianInPlace(std::span<double> values) {
  const std::size_t half = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half), values.end());
  // `values` must not be empty, or this reads past the end.
  const double upper = values[half];
  if (values.size() % 2 == 1) return upper;
  // The lower middle is the largest of what nth_element left before it.
  const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half));
  return (lower + upper) / 2;
}

std::optional<Spread> Describe(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  Spread spread;
  spread.count = values.size();
  spread.min = values.front();
  spread.max = values.back();
  spread.mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
  spread.median = Percentile(values, 50);
  spread.p95 = Percentile(values, 95);
  spread.p99 = Percentile(values, 99);
  // A single value would divide by zero here.
  if (values.size() > 1) {
    double squares = 0;
    for (double value : values) squares += (value - spread.mean) * (value - spread.mean);
    spread.stddev = std::sqrt(squares / static_cast<double>(values.size() - 1));
  }
  return spread;
}

std::size_t FreedmanDiaconisBins(std::span<const double> sorted, std::size_t max_bins) {
  if (sorted.size() < 2 || max_bins <= 1) return 1;
  const double iqr = Percentile(sorted, 75) - Percentile(sorted, 25);
  const double range = sorted.back() - sorted.front();
  if (iqr <= 0 || range <= 0) return 1;
  // For 0 to 7 the IQR is 3.5 and the width 2 * 3.5 / 2 = 3.5, so a range of 7 gives 2 bins.
  const double width = 2 * iqr / std::cbrt(static_cast<double>(sorted.size()));
  const double bins = std::ceil(range / width);
  // Clamped while still a double, since casting one too large for size_t is undefined.
  return static_cast<std::size_t>(std::clamp(bins, 1.0, static_cast<double>(max_bins)));
}

}  // namespace cycle_monitor::statistics
