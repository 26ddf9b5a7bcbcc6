// The median shift and the rank test on constructed runs whose answer is
// known: a real shift is found, two runs of one distribution are not called
// different more often than the confidence allows, and the answer is the
// same at every call.
#include "tools/cycle-monitor/statistics/comparison.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/cycle_monitor/test_support.h"

namespace cycle_monitor::statistics {
namespace {

using test_support::NormalBootTimes;

TEST(MannWhitneyTest, MatchesKnownPValues) {
  const std::vector<double> low = {1, 2, 3}, high = {4, 5, 6};
  EXPECT_NEAR(MannWhitneyPValue(low, high), 0.1, 1e-12);  // exact: 2 of 20 arrangements
  const std::vector<double> a = {1.5, 2.5, 7, 8.5, 9}, b = {3, 4, 5, 6, 10, 11};
  EXPECT_NEAR(MannWhitneyPValue(a, b), 0.6623376623376623, 1e-12);
  // Ties: the normal approximation with tie and continuity corrections.
  const std::vector<double> tied_a = {1, 2, 2, 3, 4, 4, 5}, tied_b = {3, 4, 5, 5, 6, 7, 7, 8};
  EXPECT_NEAR(MannWhitneyPValue(tied_a, tied_b), 0.014107907274540636, 1e-9);
  const std::vector<double> same = {4, 4, 4};
  EXPECT_EQ(MannWhitneyPValue(same, same), 1);
  EXPECT_EQ(MannWhitneyPValue({}, same), 1);
}

TEST(BootstrapMedianShiftTest, FindsAShiftFromCycle250) {
  const std::vector<double> before = NormalBootTimes(500, 30, 1);
  std::vector<double> after = NormalBootTimes(500, 30, 2);
  for (std::size_t i = 249; i < after.size(); ++i) after[i] += 2.5;
  const MedianShift shift = BootstrapMedianShift(before, after, 0.95);
  EXPECT_GT(shift.interval.low, 0.5);
  EXPECT_LE(shift.interval.low, shift.difference);
  EXPECT_GE(shift.interval.high, shift.difference);
  EXPECT_LT(MannWhitneyPValue(before, after), 1e-6);
}

TEST(BootstrapMedianShiftTest, AnExactShiftIsTheDifferenceAndTheAnswerIsReproducible) {
  std::vector<double> before, after;
  for (int i = 0; i < 101; ++i) {
    before.push_back(20 + i * 0.01);
    after.push_back(22.5 + i * 0.01);
  }
  const MedianShift first = BootstrapMedianShift(before, after, 0.95);
  EXPECT_NEAR(first.difference, 2.5, 1e-9);
  EXPECT_LE(first.interval.low, 2.5 + 1e-9);
  EXPECT_GE(first.interval.high, 2.5 - 1e-9);
  const MedianShift again = BootstrapMedianShift(before, after, 0.95);
  EXPECT_EQ(first.interval.low, again.interval.low);
  EXPECT_EQ(first.interval.high, again.interval.high);
}

// 200 pairs of runs from one distribution: at 95 % confidence about 5 % of
// the intervals miss 0 and about 5 % of the p-values fall below 0.05; well
// above that (more than 20 of 200: binomial tail below 0.2 %) is a fault.
TEST(BootstrapMedianShiftTest, RunsOfOneDistributionAreRarelyCalledDifferent) {
  int intervals_missing_zero = 0, small_p_values = 0;
  for (std::uint64_t pair = 0; pair < 200; ++pair) {
    const std::vector<double> a = NormalBootTimes(150, 30, 1000 + 2 * pair);
    const std::vector<double> b = NormalBootTimes(150, 30, 1001 + 2 * pair);
    const MedianShift shift = BootstrapMedianShift(a, b, 0.95, 500);
    if (shift.interval.low > 0 || shift.interval.high < 0) ++intervals_missing_zero;
    if (MannWhitneyPValue(a, b) < 0.05) ++small_p_values;
  }
  EXPECT_LE(intervals_missing_zero, 20);
  EXPECT_LE(small_p_values, 20);
  // And not a test that never says anything: some do miss, as chance wants.
  EXPECT_GT(intervals_missing_zero + small_p_values, 0);
}

}  // namespace
}  // namespace cycle_monitor::statistics
