#include "tools/cycle-monitor/statistics/comparison.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <boost/math/distributions/normal.hpp>

#include "tools/cycle-monitor/statistics/descriptive.h"

namespace cycle_monitor::statistics {
namespace {

// A uniform index below `n` from the generator's raw output by rejection:
// std::uniform_int_distribution differs between standard libraries, and
// the interval must come out the same wherever the monitor was built.
std::size_t IndexBelow(std::mt19937_64& random, std::size_t n) {
  const std::uint64_t bound = n;
  const std::uint64_t threshold = (0 - bound) % bound;
  for (;;) {
    const std::uint64_t draw = random();
    if (draw >= threshold) return static_cast<std::size_t>(draw % bound);
  }
}

double ResampledMedian(std::span<const double> sample, std::mt19937_64& random, std::vector<double>& scratch) {
  scratch.resize(sample.size());
  for (double& value : scratch) value = sample[IndexBelow(random, sample.size())];
  return MedianInPlace(scratch);
}

// The exact two-sided p-value of U for samples of m and n values without
// ties: the count of arrangements with each U, by the usual recurrence.
double ExactMannWhitney(double u, std::size_t m, std::size_t n) {
  const std::size_t most = m * n;
  // counts[i][j][k]: arrangements of i and j values with U = k, built row by row.
  std::vector<std::vector<std::vector<double>>> counts(m + 1, std::vector<std::vector<double>>(n + 1));
  for (std::size_t i = 0; i <= m; ++i) {
    for (std::size_t j = 0; j <= n; ++j) {
      std::vector<double>& here = counts[i][j];
      here.assign(i * j + 1, 0.0);
      if (i == 0 || j == 0) {
        here[0] = 1;
        continue;
      }
      // The largest value belongs to the first sample (adding j to U) or to the second.
      const std::vector<double>& first = counts[i - 1][j];
      const std::vector<double>& second = counts[i][j - 1];
      for (std::size_t k = 0; k < first.size(); ++k) here[k + j] += first[k];
      for (std::size_t k = 0; k < second.size(); ++k) here[k] += second[k];
    }
  }
  const std::vector<double>& law = counts[m][n];
  double total = 0;
  for (double count : law) total += count;
  const double centre = static_cast<double>(most) / 2;
  const double distance = std::abs(u - centre);
  double extreme = 0;
  for (std::size_t k = 0; k <= most; ++k) {
    if (std::abs(static_cast<double>(k) - centre) >= distance - 1e-9) extreme += law[k];
  }
  return std::min(1.0, extreme / total);
}

constexpr std::size_t kExactLimit = 25;

}  // namespace

MedianShift BootstrapMedianShift(std::span<const double> before, std::span<const double> after, double confidence,
                                 std::size_t resamples, std::uint64_t seed) {
  std::vector<double> scratch(before.begin(), before.end());
  const double before_median = MedianInPlace(scratch);
  scratch.assign(after.begin(), after.end());
  MedianShift shift;
  shift.difference = MedianInPlace(scratch) - before_median;

  std::mt19937_64 random(seed);
  std::vector<double> differences;
  differences.reserve(resamples);
  for (std::size_t i = 0; i < resamples; ++i) {
    const double resampled_before = ResampledMedian(before, random, scratch);
    differences.push_back(ResampledMedian(after, random, scratch) - resampled_before);
  }
  std::sort(differences.begin(), differences.end());
  const double tail = (1 - confidence) / 2 * 100;
  shift.interval = {Percentile(differences, tail), Percentile(differences, 100 - tail)};
  return shift;
}

double MannWhitneyPValue(std::span<const double> a, std::span<const double> b) {
  if (a.empty() || b.empty()) return 1.0;
  struct Value {
    double value;
    bool from_a;
  };
  std::vector<Value> all;
  all.reserve(a.size() + b.size());
  for (double value : a) all.push_back({value, true});
  for (double value : b) all.push_back({value, false});
  std::sort(all.begin(), all.end(), [](const Value& x, const Value& y) { return x.value < y.value; });

  // Ranks from 1, ties sharing their average rank.
  double rank_sum_a = 0;
  double tie_term = 0;  // the sum of t^3 - t over groups of t tied values
  bool ties = false;
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = at;
    while (end < all.size() && all[end].value == all[at].value) ++end;
    const double tied = static_cast<double>(end - at);
    const double average_rank = (static_cast<double>(at + 1) + static_cast<double>(end)) / 2;
    for (std::size_t i = at; i < end; ++i) {
      if (all[i].from_a) rank_sum_a += average_rank;
    }
    if (tied > 1) {
      ties = true;
      tie_term += tied * tied * tied - tied;
    }
    at = end;
  }
  const auto m = static_cast<double>(a.size());
  const auto n = static_cast<double>(b.size());
  const double u = rank_sum_a - m * (m + 1) / 2;
  if (!ties && a.size() <= kExactLimit && b.size() <= kExactLimit) return ExactMannWhitney(u, a.size(), b.size());

  const double total = m + n;
  const double variance = m * n / 12 * ((total + 1) - tie_term / (total * (total - 1)));
  if (variance <= 0) return 1.0;
  const double z = std::max(0.0, std::abs(u - m * n / 2) - 0.5) / std::sqrt(variance);
  const boost::math::normal_distribution<double> standard;
  return std::min(1.0, 2 * boost::math::cdf(boost::math::complement(standard, z)));
}

}  // namespace cycle_monitor::statistics
