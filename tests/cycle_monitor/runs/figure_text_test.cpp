// How the comparison's figures read: an interval of rates that still holds
// as printed, signed differences, p-values.
#include "tools/cycle-monitor/runs/figure_text.h"

#include <gtest/gtest.h>

namespace cycle_monitor {
namespace {

TEST(FigureTextTest, ReadsAsWritten) {
  // The low end rounded down, the high end up, to the same decimals.
  EXPECT_EQ(PercentRange({0.004425, 0.025889}), "0.44 % to 2.59 %");
  EXPECT_EQ(PercentRange({0, 0.007349}), "0.00 % to 0.74 %");
  EXPECT_EQ(PercentRange({0.30, 0.30}), "30.00 % to 30.00 %");
  EXPECT_EQ(PercentRange({0.5, 1}), "50.00 % to 100.00 %");
  EXPECT_EQ(SignedSeconds(1.2984), "+1.298 s");
  EXPECT_EQ(SignedSeconds(-0.0204), "-0.020 s");
  EXPECT_EQ(SignedSeconds(0.0004), "0.000 s");
  EXPECT_EQ(PValue(0.0346), "p = 0.035");
  EXPECT_EQ(PValue(1), "p = 1");
  EXPECT_EQ(PValue(3.1e-7), "p = 3.1e-07");
  EXPECT_EQ(PValue(0), "p < 1e-12");
}

}  // namespace
}  // namespace cycle_monitor
