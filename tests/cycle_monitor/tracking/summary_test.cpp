// The run's aggregates and its verdict.
#include "tools/cycle-monitor/tracking/summary.h"

#include <gtest/gtest.h>

namespace cycle_monitor {
namespace {

TEST(SummaryTest, PassesOnlyWithoutFailuresAndWithTheStopConfirmed) {
  Summary summary;
  CycleRecord reset;
  reset.boot_time = 2;
  summary.Add(reset);
  EXPECT_TRUE(summary.Passed());
  summary.stop_requested = true;
  EXPECT_FALSE(summary.Passed());
  summary.stop_confirmed = true;
  EXPECT_TRUE(summary.Passed());
  summary.broken_off = true;
  EXPECT_FALSE(summary.Passed());
}

// Each outcome is counted in its own count, and any failure fails the run.
TEST(SummaryTest, EveryOutcomeHasItsOwnCount) {
  for (const OutcomeCount& row : kOutcomeCounts) {
    SCOPED_TRACE(row.label);
    Summary summary;
    CycleRecord record;
    record.outcome = row.outcome;
    summary.Add(record);
    EXPECT_EQ(summary.cycles, 1u);
    for (const OutcomeCount& other : kOutcomeCounts) {
      EXPECT_EQ(summary.*other.count, other.outcome == row.outcome ? 1u : 0u) << other.label;
    }
    EXPECT_EQ(summary.Passed(), !IsFailure(row.outcome));
  }
}

}  // namespace
}  // namespace cycle_monitor
