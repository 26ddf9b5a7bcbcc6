// The boards' answers combined, on numbers worked by hand.
#include "tools/cycle-monitor/statistics/stratified.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace cycle_monitor::statistics {
namespace {

// Half-widths 0.2 and 0.4: weights 1/0.2^2 : 1/0.4^2 = 4 : 1, so the pooled
// shift is (4 * 1.0 + 1 * 2.0) / 5 = 1.2, and its half-width
// 1 / sqrt(1/0.2^2 + 1/0.4^2) = 0.178885 (the normal quantile cancels).
TEST(InverseVarianceShiftTest, WeighsEachBoardByTheInverseOfItsVariance) {
  const std::vector<MedianShift> boards = {{1.0, {0.8, 1.2}}, {2.0, {1.6, 2.4}}};
  const MedianShift pooled = InverseVarianceShift(boards, 0.95);
  EXPECT_NEAR(pooled.difference, 1.2, 1e-12);
  EXPECT_NEAR(pooled.interval.high - pooled.difference, 0.178885, 1e-6);
  EXPECT_NEAR(pooled.difference - pooled.interval.low, 0.178885, 1e-6);
  // One board: its own shift, its interval read as normal.
  const MedianShift one = InverseVarianceShift(std::vector<MedianShift>{{0.5, {0.1, 0.9}}}, 0.95);
  EXPECT_NEAR(one.difference, 0.5, 1e-12);
  EXPECT_NEAR(one.interval.low, 0.1, 1e-12);
  // A board whose boots were all alike counts as known to a millisecond, not infinitely well.
  const MedianShift exact = InverseVarianceShift(std::vector<MedianShift>{{0.0, {0.0, 0.0}}, {1.0, {0.8, 1.2}}}, 0.95);
  EXPECT_GT(exact.difference, 0.0);
  EXPECT_LT(exact.difference, 0.001);
  EXPECT_TRUE(std::isfinite(exact.interval.low));
}

// 0 of 50 against 5 of 50: expected 2.5, variance 50*50*5*95/(100^2*99) =
// 1.199495, z = (5 - 2.5 - 0.5)/sqrt(1.199495) = 1.826136, p = 0.033915.
// Two such boards: z = (10 - 5 - 0.5)/sqrt(2.39899) = 2.905372, p = 0.001834.
TEST(MantelHaenszelTest, MatchesHandWorkedTables) {
  const FailureTable board{0, 50, 5, 50};
  EXPECT_NEAR(MantelHaenszelGreater(std::vector<FailureTable>{board}), 0.033915, 1e-5);
  EXPECT_NEAR(MantelHaenszelGreater(std::vector<FailureTable>{board, board}), 0.001834, 1e-5);
  EXPECT_EQ(MantelHaenszelGreater(std::vector<FailureTable>{{0, 50, 0, 50}}), 1.0);
  EXPECT_EQ(MantelHaenszelGreater(std::vector<FailureTable>{}), 1.0);
}

// Simpson's trap: the failing board ran mostly on NEW's side. Each board
// fails at the same rate on both sides (10 % and 0 %), so the boards as
// strata show nothing, where their sums (1 of 100 against 9 of 100) would.
TEST(MantelHaenszelTest, ADifferentMixOfBoardsIsNotAFirmwareFailingMore) {
  const std::vector<FailureTable> boards = {{1, 10, 9, 90}, {0, 90, 0, 10}};
  EXPECT_GT(MantelHaenszelGreater(boards), 0.5);
}

}  // namespace
}  // namespace cycle_monitor::statistics
