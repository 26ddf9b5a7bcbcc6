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

}  // namespace
}  // namespace cycle_monitor
