// Percentiles, spread and histogram bins against values worked out by hand
// and by R/NumPy's definitions.
#include "tools/cycle-monitor/statistics/descriptive.h"

#include <gtest/gtest.h>

#include <vector>

namespace cycle_monitor::statistics {
namespace {

TEST(PercentileTest, InterpolatesBetweenOrderStatistics) {
  const std::vector<double> sorted = {1, 2, 3, 4};
  const struct {
    double p;
    // The rank is p / 100 * (n - 1), counted from 0: p = 95 gives 2.85, so 3 + 0.85 * (4 - 3) =
    // 3.85.
    double expected;
  } rows[] = {{0, 1}, {50, 2.5}, {95, 3.85}, {99, 3.97}, {100, 4}};
  for (const auto& row : rows) EXPECT_DOUBLE_EQ(Percentile(sorted, row.p), row.expected) << row.p;
  // With one value the rank is 0 at every p, and there is no upper neighbour to interpolate
  // towards.
  const std::vector<double> one = {7};
  EXPECT_DOUBLE_EQ(Percentile(one, 95), 7);
}

TEST(MedianTest, OddAndEvenCountsInAnyOrder) {
  std::vector<double> odd = {9, 1, 5, 3, 7};
  EXPECT_DOUBLE_EQ(MedianInPlace(odd), 5);
  // Sorted, the middle pair is 6 and 8, whose mean is 7.
  std::vector<double> even = {10, 4, 8, 2, 6, 12};
  EXPECT_DOUBLE_EQ(MedianInPlace(even), 7);
}

TEST(DescribeTest, GivesEveryFigureOfAKnownSample) {
  EXPECT_FALSE(Describe({}).has_value());
  // Unsorted on purpose: the order statistics must not depend on input order.
  const auto spread = Describe({9, 2, 4, 4, 4, 5, 5, 7});
  ASSERT_TRUE(spread.has_value());
  EXPECT_EQ(spread->count, 8u);
  EXPECT_DOUBLE_EQ(spread->min, 2);
  EXPECT_DOUBLE_EQ(spread->max, 9);
  EXPECT_DOUBLE_EQ(spread->mean, 5);
  EXPECT_DOUBLE_EQ(spread->median, 4.5);
  EXPECT_NEAR(spread->stddev, 2.138089935299395, 1e-12);  // sqrt(32 / 7)
  // Rank 0.95 * 7 = 6.65 lies between 7 and 9: 7 + 0.65 * 2.
  EXPECT_DOUBLE_EQ(spread->p95, 8.3);
  // One value leaves n - 1 = 0 as divisor; the result must be 0, not NaN.
  EXPECT_DOUBLE_EQ(Describe({3.5})->stddev, 0);
}

TEST(FreedmanDiaconisTest, WidthFollowsTheSpreadOfTheMiddleHalf) {
  std::vector<double> uniform;
  for (int i = 0; i <= 1000; ++i) uniform.push_back(i);
  // IQR 500, n 1001: width 2 * 500 / cbrt(1001) = 99.97, so 11 bins over 1000.
  EXPECT_EQ(FreedmanDiaconisBins(uniform, 100), 11u);
  // The second argument caps the count, here below the 11 bins the width asks for.
  EXPECT_EQ(FreedmanDiaconisBins(uniform, 5), 5u);
  // An IQR of 0 gives width 0, which cannot divide the range; one bin is expected.
  const std::vector<double> flat = {4, 4, 4, 4, 4};
  EXPECT_EQ(FreedmanDiaconisBins(flat, 100), 1u);
}

}  // namespace
}  // namespace cycle_monitor::statistics
