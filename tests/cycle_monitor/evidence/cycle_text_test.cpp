// How the run's boot times and failure rate read, in the terminal's summary
// and on the page.
#include "tools/cycle-monitor/evidence/cycle_text.h"

#include <gtest/gtest.h>

namespace cycle_monitor {
namespace {

// Fills a Summary with timed boots and hangs, then checks the sentences made from it character by
// character. WithBoots gives its boots the default outcome and its hangs no boot time.
Summary WithBoots(std::initializer_list<double> boots, std::uint64_t failures = 0) {
  Summary summary;
  for (double boot : boots) {
    CycleRecord record;
    record.boot_time = boot;
    summary.Add(record);
  }
  for (std::uint64_t i = 0; i < failures; ++i) {
    CycleRecord hang;
    hang.outcome = Outcome::kHang;
    summary.Add(hang);
  }
  return summary;
}

TEST(CycleTextTest, BootTimesGiveTheMedianTailAndSpread) {
  EXPECT_EQ(BootTimesText(Summary{}), "not measured");
  // Percentiles interpolate between sorted boots: p95 lies at 0.95 * 2 = 1.9, so 4.2 + 0.9 * 0.1 =
  // 4.290. The spread divides by n - 1: sqrt(0.02 / 2) = 0.100.
  EXPECT_EQ(BootTimesText(WithBoots({4.1, 4.3, 4.2})),
            "median 4.200 s, p95 4.290 s, p99 4.298 s, min 4.100 s, mean 4.200 s, max 4.300 s, stddev 0.100 s "
            "(3 boots timed)");
  // With one boot n - 1 is zero, and the spread must read 0.000.
  EXPECT_EQ(BootTimesText(WithBoots({7})),
            "median 7.000 s, p95 7.000 s, p99 7.000 s, min 7.000 s, mean 7.000 s, max 7.000 s, stddev 0.000 s "
            "(1 boot timed)");
}

// The bound is rounded up, never down: "at most" must still hold as printed.
TEST(CycleTextTest, PercentagesAreRoundedUpToTwoSignificantDigits) {
  // At least two decimals are printed, more for small values: 12.341 % becomes 12.35, 0.0003 %
  // becomes 0.00030.
  const struct {
    double fraction;
    const char* text;
  } rows[] = {
      {0, "0.00"},           {0.0029914, "0.30"}, {0.003, "0.30"}, {0.0030001, "0.31"},
      {0.000003, "0.00030"}, {0.2589, "25.89"},   {1, "100.00"},   {0.12341, "12.35"},
  };
  for (const auto& row : rows) EXPECT_EQ(PercentRoundedUp(row.fraction), row.text) << row.fraction;
}

TEST(CycleTextTest, TheFailureRateSaysHowStrongTheEvidenceIs) {
  Summary none;
  EXPECT_EQ(FailureRateText(none), "no cycles counted");
  Summary clean;
  for (int i = 0; i < 1000; ++i) clean.Add(CycleRecord{});
  // With no failures the bound solves (1 - p)^1000 = 0.05, so p is about 0.00299.
  EXPECT_EQ(FailureRateText(clean), "0 of 1000 cycles, at most 0.30 % (95 % confidence)");
  EXPECT_EQ(FailureRateText(WithBoots({1, 2, 3}, 1)), "1 of 4 cycles, at most 75.14 % (95 % confidence)");
}

}  // namespace
}  // namespace cycle_monitor
