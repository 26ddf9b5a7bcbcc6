// The header of a live run's console log, written and read back by a replay.
#include <gtest/gtest.h>

#include <string>

#include "tools/cycle-monitor/evidence/log_header.h"

namespace cycle_monitor {
namespace {

// The header of a live run's log sets up the replay, but a timeout given to
// the replay itself wins, and what it does not know it leaves alone.
TEST(LogHeaderTest, TheReplayTakesTheLogsViewUnlessToldOtherwise) {
  TrackerSettings live;
  live.boot_seen_from_start = false;
  live.resets_reported = true;
  live.join_mid_countdown = true;
  live.hang_timeout = 0.1;
  live.stop_timeout = 7.5;
  const std::string header = LogHeader(live, RunPlan{true, false}) + " some_future_key=9";
  EXPECT_NE(header.find(" hang_timeout=0.1 "), std::string::npos) << header;

  TrackerSettings replay;
  replay.hang_timeout = 30;
  replay.stop_timeout = 3;
  RunPlan live_run;
  ASSERT_TRUE(ApplyLogHeader(header, ReplayChoices{true, false}, replay, live_run));
  EXPECT_TRUE(replay.resets_reported);
  EXPECT_TRUE(replay.join_mid_countdown);
  EXPECT_FALSE(replay.boot_seen_from_start);
  EXPECT_TRUE(live_run.stop_requested);
  EXPECT_FALSE(live_run.recovery);
  EXPECT_EQ(replay.hang_timeout, 30);  // given to the replay
  EXPECT_EQ(replay.stop_timeout, 7.5);

  TrackerSettings untouched;
  RunPlan untouched_plan;
  EXPECT_FALSE(ApplyLogHeader("reset", ReplayChoices{}, untouched, untouched_plan));
  EXPECT_TRUE(
      ApplyLogHeader("monitor 1.0.0 hang_timeout=nan stop_timeout=-1", ReplayChoices{}, untouched, untouched_plan));
  EXPECT_EQ(untouched.hang_timeout, 120);  // not a timeout: the default stays
  EXPECT_EQ(untouched.stop_timeout, 10);
}

}  // namespace
}  // namespace cycle_monitor
