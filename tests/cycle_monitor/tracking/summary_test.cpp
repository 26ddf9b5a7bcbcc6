// The run's aggregates and its verdict.
#include "tools/cycle-monitor/tracking/summary.h"

#include <gtest/gtest.h>

#include <vector>

#include "tools/cycle-monitor/statistics/failure_rate.h"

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

// The boot times are kept whole for the percentiles; the failures of every
// kind go into the failure rate's bound.
TEST(SummaryTest, BootSpreadAndFailureRateComeFromEveryCycle) {
  Summary summary;
  EXPECT_FALSE(summary.BootSpread().has_value());
  EXPECT_EQ(summary.FailureRateUpper95(), 1.0);  // no cycles: nothing known
  const Outcome outcomes[] = {Outcome::kReset,   Outcome::kHang,    Outcome::kSlowBoot,
                              Outcome::kStopped, Outcome::kAnomaly, Outcome::kBootFailure};
  double boot = 1;
  for (Outcome outcome : outcomes) {
    CycleRecord record;
    record.outcome = outcome;
    if (outcome != Outcome::kHang && outcome != Outcome::kBootFailure) record.boot_time = boot++;
    summary.Add(record);
  }
  EXPECT_EQ(summary.boot_times, (std::vector<double>{1, 2, 3, 4}));
  const auto spread = summary.BootSpread();
  ASSERT_TRUE(spread.has_value());
  EXPECT_EQ(spread->count, 4u);
  EXPECT_DOUBLE_EQ(spread->median, 2.5);
  EXPECT_DOUBLE_EQ(spread->p95, 3.85);
  EXPECT_EQ(summary.Failures(), 4u);
  EXPECT_NEAR(summary.FailureRateUpper95(), statistics::ClopperPearsonUpper(4, 6, 0.95), 1e-12);

  Summary clean;
  for (int i = 0; i < 1000; ++i) clean.Add(CycleRecord{});
  EXPECT_EQ(clean.Failures(), 0u);
  EXPECT_NEAR(clean.FailureRateUpper95(), 0.002991, 1e-6);  // the rule of three: about 3 / 1000
}

// Boots measured between console times of whole milliseconds keep their
// floating-point residue; a run's median must be the one its report's
// millisecond boot times give when read back (11.564 s both ways here, not
// 11.565 s on the terminal and 11.564 s on the pages).
TEST(SummaryTest, BootTimesAreKeptToTheMillisecondAsTheReportsKeepThem) {
  Summary live;
  for (const double prompt_at : {12.001, 12.002}) {
    CycleRecord record;
    record.boot_time = prompt_at - 0.437;  // 11.564000000000002, 11.565
    live.Add(record);
  }
  Summary read_back;
  for (const double boot : {11.564, 11.565}) {
    CycleRecord record;
    record.boot_time = boot;
    read_back.Add(record);
  }
  EXPECT_EQ(live.boot_times, read_back.boot_times);
  EXPECT_EQ(live.BootSpread()->median, read_back.BootSpread()->median);
  EXPECT_EQ(live.MeanBoot(), read_back.MeanBoot());
}

}  // namespace
}  // namespace cycle_monitor
