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

// Runs of n cycles with 0 failures against round(5 % of n): Fisher's
// one-sided p is C(n,k)/C(2n,k). At n = 89 (k = 4) it is 0.0596, at n = 90
// (k = 5, 4.5 rounded up) 0.0292: 90 cycles a run are the fewest that can
// find a rise from 0 to 5 %.
TEST(FisherExactTest, CyclesNeededToFindARiseOfTheFailureRate) {
  EXPECT_FALSE(RiseFindable(0, 0.05, 89, 89, 0.05));
  EXPECT_TRUE(RiseFindable(0, 0.05, 90, 90, 0.05));
  EXPECT_EQ(TrialsToFindRise(0, 0.05, 0.05), 90u);
  // Four cycles a run cannot find 5 %: its one failure against none is p = 1/2.
  EXPECT_FALSE(RiseFindable(0, 0.05, 4, 4, 0.05));
  // A base that already fails needs longer runs to show the same rise.
  const std::uint64_t from_two_percent = TrialsToFindRise(0.02, 0.05, 0.05);
  EXPECT_GT(from_two_percent, 90u);
  EXPECT_TRUE(RiseFindable(0.02, 0.05, from_two_percent, from_two_percent, 0.05));
  EXPECT_FALSE(RiseFindable(0.02, 0.05, from_two_percent - 1, from_two_percent - 1, 0.05));
  // A bound that is never enough comes back as the bound.
  EXPECT_EQ(TrialsToFindRise(0, 0.05, 1e-300, 1000), 1000u);
}

}  // namespace
}  // namespace cycle_monitor::statistics
