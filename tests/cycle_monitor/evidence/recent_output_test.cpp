// The bounded buffer a failed cycle's log is cut from.
#include "tools/cycle-monitor/evidence/recent_output.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace cycle_monitor {
namespace {

TEST(RecentOutputTest, StaysWithinItsCapacity) {
  RecentOutput recent(4096);
  for (int i = 0; i < 100000; ++i) recent.Add(i * 0.1, "x\n");
  EXPECT_LE(recent.RetainedBytes(), 4096u);
  std::ostringstream out;
  recent.WriteWindow(9999.0, 10000.0, 0, out);
  EXPECT_NE(out.str().find("[  9999.900] x"), std::string::npos);
  EXPECT_EQ(out.str().find("[  9998.900]"), std::string::npos);
}

}  // namespace
}  // namespace cycle_monitor
