// Exact binomial bounds and Fisher's test against published values (R's
// binom.test and fisher.test give the same).
#include "tools/cycle-monitor/statistics/failure_rate.h"

#include <gtest/gtest.h>

namespace cycle_monitor::statistics {
namespace {

TEST(ClopperPearsonTest, MatchesKnownIntervals) {
  const struct {
    std::uint64_t failures, trials;
    double low, high;
  } rows[] = {
      {5, 100, 0.01643187918172828, 0.11283491110546288},
      {0, 1000, 0, 0.003682083896639526},
      {1000, 1000, 0.996317916103360474, 1},
  };
  for (const auto& row : rows) {
    const Interval interval = ClopperPearson(row.failures, row.trials, 0.95);
    EXPECT_NEAR(interval.low, row.low, 1e-9) << row.failures << "/" << row.trials;
    EXPECT_NEAR(interval.high, row.high, 1e-9) << row.failures << "/" << row.trials;
  }
  const Interval none = ClopperPearson(0, 0, 0.95);
  EXPECT_EQ(none.low, 0);
  EXPECT_EQ(none.high, 1);
}

TEST(ClopperPearsonTest, OneSidedUpperBoundIsTheRuleOfThreeForNoFailures) {
  EXPECT_NEAR(ClopperPearsonUpper(0, 1000, 0.95), 0.0029912495452490075, 1e-12);  // 1 - 0.05^(1/1000)
  EXPECT_NEAR(ClopperPearsonUpper(3, 50, 0.95), 0.1478371763641841, 1e-9);
  EXPECT_EQ(ClopperPearsonUpper(0, 0, 0.95), 1);
  EXPECT_EQ(ClopperPearsonUpper(7, 7, 0.95), 1);
}

TEST(FisherExactTest, OneSidedPValues) {
  // Fisher's tea tasting: 3 of 4 against 1 of 4, p = 17/70.
  EXPECT_NEAR(FisherExactGreater(1, 4, 3, 4), 17.0 / 70, 1e-12);
  EXPECT_NEAR(FisherExactGreater(2, 1000, 12, 1000), 0.006320515298409752, 1e-9);
  EXPECT_EQ(FisherExactGreater(5, 100, 0, 100), 1);  // no failures cannot be more
  EXPECT_EQ(FisherExactGreater(0, 0, 3, 10), 1);
  EXPECT_GT(FisherExactGreater(12, 1000, 2, 1000), 0.99);  // fewer, not more
}

}  // namespace
}  // namespace cycle_monitor::statistics
