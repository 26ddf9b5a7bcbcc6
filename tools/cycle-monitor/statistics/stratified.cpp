#include "tools/cycle-monitor/statistics/stratified.h"

#include <algorithm>
#include <cmath>

#include <boost/math/distributions/normal.hpp>

namespace cycle_monitor::statistics {
namespace {

// The smallest standard error a board is taken to have: its interval's
// width is only known to the millisecond the times are kept to.
constexpr double kLeastError = 0.001;

double NormalQuantile(double p) { return boost::math::quantile(boost::math::normal_distribution<double>(), p); }

}  // namespace

MedianShift InverseVarianceShift(std::span<const MedianShift> boards, double confidence) {
  const double z = NormalQuantile(1 - (1 - confidence) / 2);
  double weights = 0, weighted = 0;
  for (const MedianShift& board : boards) {
    // A percentile interval read as a normal one: half its width is z errors.
    const double error = std::max(kLeastError, (board.interval.high - board.interval.low) / (2 * z));
    const double weight = 1 / (error * error);
    weights += weight;
    weighted += weight * board.difference;
  }
  MedianShift pooled;
  pooled.difference = weighted / weights;
  const double error = 1 / std::sqrt(weights);
  pooled.interval = {pooled.difference - z * error, pooled.difference + z * error};
  return pooled;
}

double MantelHaenszelGreater(std::span<const FailureTable> boards) {
  double observed = 0, expected = 0, variance = 0;
  for (const FailureTable& t : boards) {
    const auto a_trials = static_cast<double>(t.trials_a);
    const auto b_trials = static_cast<double>(t.trials_b);
    const double total = a_trials + b_trials;
    const auto failed = static_cast<double>(std::min(t.failures_a, t.trials_a) + std::min(t.failures_b, t.trials_b));
    if (t.trials_a == 0 || t.trials_b == 0 || total < 2) continue;
    observed += static_cast<double>(std::min(t.failures_b, t.trials_b));
    expected += b_trials * failed / total;
    variance += a_trials * b_trials * failed * (total - failed) / (total * total * (total - 1));
  }
  if (variance <= 0) return 1.0;
  const double z = (observed - expected - 0.5) / std::sqrt(variance);
  const boost::math::normal_distribution<double> standard;
  return std::clamp(boost::math::cdf(boost::math::complement(standard, z)), 0.0, 1.0);
}

}  // namespace cycle_monitor::statistics
