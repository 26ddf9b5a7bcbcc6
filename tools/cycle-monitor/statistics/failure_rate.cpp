#include "tools/cycle-monitor/statistics/failure_rate.h"

#include <algorithm>
#include <cmath>

#include <boost/math/distributions/beta.hpp>
#include <boost/math/distributions/hypergeometric.hpp>

namespace cycle_monitor::statistics {
namespace {

// The q-quantile of the beta distribution with these shape parameters.
double BetaQuantile(double q, double alpha, double beta) {
  return boost::math::quantile(boost::math::beta_distribution<double>(alpha, beta), q);
}

}  // namespace

Interval ClopperPearson(std::uint64_t failures, std::uint64_t trials, double confidence) {
  if (trials == 0) return {};
  failures = std::min(failures, trials);
  const double tail = (1 - confidence) / 2;
  const auto f = static_cast<double>(failures);
  const auto n = static_cast<double>(trials);
  Interval interval;
  interval.low = failures == 0 ? 0.0 : BetaQuantile(tail, f, n - f + 1);
  interval.high = failures == trials ? 1.0 : BetaQuantile(1 - tail, f + 1, n - f);
  return interval;
}

double ClopperPearsonUpper(std::uint64_t failures, std::uint64_t trials, double confidence) {
  if (trials == 0 || failures >= trials) return 1.0;
  const auto f = static_cast<double>(failures);
  const auto n = static_cast<double>(trials);
  return BetaQuantile(confidence, f + 1, n - f);
}

double FisherExactGreater(std::uint64_t failures_a, std::uint64_t trials_a, std::uint64_t failures_b,
                          std::uint64_t trials_b) {
  if (trials_a == 0 || trials_b == 0) return 1.0;
  failures_a = std::min(failures_a, trials_a);
  failures_b = std::min(failures_b, trials_b);
  if (failures_b == 0) return 1.0;
  // With the margins fixed, the second run's failures follow the
  // hypergeometric law; the p-value is the chance of at least as many.
  const auto total = static_cast<unsigned>(trials_a + trials_b);
  const auto failed = static_cast<unsigned>(failures_a + failures_b);
  const boost::math::hypergeometric_distribution<double> law(failed, static_cast<unsigned>(trials_b), total);
  return std::clamp(boost::math::cdf(boost::math::complement(law, static_cast<unsigned>(failures_b - 1))), 0.0, 1.0);
}

bool RiseFindable(double base_rate, double rise, std::uint64_t trials_a, std::uint64_t trials_b, double significance) {
  if (trials_a == 0 || trials_b == 0) return false;
  const auto expected = [](double rate, std::uint64_t trials) {
    return static_cast<std::uint64_t>(std::llround(std::clamp(rate, 0.0, 1.0) * static_cast<double>(trials)));
  };
  const std::uint64_t failures_a = expected(base_rate, trials_a);
  // At least one failure more than the base's rate gives: a rise too small
  // to change a failure count cannot be found at all.
  const std::uint64_t failures_b =
      std::min(trials_b, std::max(expected(base_rate + rise, trials_b), expected(base_rate, trials_b) + 1));
  return FisherExactGreater(failures_a, trials_a, failures_b, trials_b) < significance;
}

std::uint64_t TrialsToFindRise(double base_rate, double rise, double significance, std::uint64_t most) {
  if (RiseFindable(base_rate, rise, 1, 1, significance)) return 1;
  // Doubling to a length that suffices, then halving the gap to the shortest.
  std::uint64_t low = 1, high = 2;
  while (!RiseFindable(base_rate, rise, high, high, significance)) {
    if (high >= most) return most;
    low = high;
    high = std::min(most, high * 2);
  }
  while (high - low > 1) {
    const std::uint64_t middle = low + (high - low) / 2;
    (RiseFindable(base_rate, rise, middle, middle, significance) ? high : low) = middle;
  }
  return high;
}

}  // namespace cycle_monitor::statistics
