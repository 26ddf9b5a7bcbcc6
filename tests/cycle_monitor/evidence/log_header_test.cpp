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
  RunLabel label;
  ASSERT_TRUE(ApplyLogHeader(header, ReplayChoices{true, false}, replay, live_run, label));
  EXPECT_TRUE(replay.resets_reported);
  EXPECT_TRUE(replay.join_mid_countdown);
  EXPECT_FALSE(replay.boot_seen_from_start);
  EXPECT_TRUE(live_run.stop_requested);
  EXPECT_FALSE(live_run.recovery);
  EXPECT_EQ(replay.hang_timeout, 30);  // given to the replay
  EXPECT_EQ(replay.stop_timeout, 7.5);

  TrackerSettings untouched;
  RunPlan untouched_plan;
  EXPECT_FALSE(ApplyLogHeader("reset", ReplayChoices{}, untouched, untouched_plan, label));
  EXPECT_TRUE(ApplyLogHeader("monitor 1.0.0 hang_timeout=nan stop_timeout=-1 max_boot_time=0", ReplayChoices{},
                             untouched, untouched_plan, label));
  EXPECT_EQ(untouched.hang_timeout, 120);  // not a timeout: the default stays
  EXPECT_EQ(untouched.stop_timeout, 10);
  EXPECT_FALSE(untouched.max_boot_time.has_value());
}

// The limit on boot times and whether slow boots go to the recovery command
// replay as the live run had them; a limit given to the replay wins.
TEST(LogHeaderTest, TheBootLimitReplaysUnlessTheReplayHasItsOwn) {
  TrackerSettings live;
  live.max_boot_time = 42.5;
  live.recover_slow_boot = true;
  const std::string header = LogHeader(live, RunPlan{false, true});
  for (const bool given : {false, true}) {
    SCOPED_TRACE(given);
    TrackerSettings replay;
    if (given) replay.max_boot_time = 30;
    RunPlan plan;
    RunLabel label;
    ASSERT_TRUE(ApplyLogHeader(header, ReplayChoices{false, false, given}, replay, plan, label));
    EXPECT_EQ(replay.max_boot_time, given ? 30 : 42.5);
    EXPECT_TRUE(replay.recover_slow_boot);
    EXPECT_TRUE(plan.recovery);
  }
  TrackerSettings unlimited;
  EXPECT_EQ(LogHeader(unlimited, RunPlan{}).find("max_boot_time"), std::string::npos);
}

// The run's start, name and meta go into the header as single words, and
// come back byte for byte; a name or meta given to the replay wins over the
// log's, and a log without them (an older version's) leaves them unknown.
TEST(LogHeaderTest, TheRunsLabelRoundTripsThroughTheHeader) {
  RunLabel live{"2026-12-15T16:00:00Z", "board 07 = rack 2 %20 caf\xc3\xa9", {{"firmware", "1.4 rc2"}, {"empty", ""}}};
  const std::string header = LogHeader(TrackerSettings{}, RunPlan{}, live);
  EXPECT_NE(header.find(" started_at=2026-12-15T16:00:00Z name=board%2007%20%3D%20rack%202%20%2520%20caf%C3%A9 "
                        "meta.empty= meta.firmware=1.4%20rc2"),
            std::string::npos)
      << header;
  EXPECT_EQ(header.find('\n'), std::string::npos);

  const struct {
    const char* name;
    RunLabel given;
    RunLabel expected;
  } rows[] = {
      {"nothing given", {}, live},
      {"a name and a meta key given",
       {"", "bench 3", {{"firmware", "2.0"}, {"lab", "north"}}},
       {live.started_at, "bench 3", {{"firmware", "2.0"}, {"lab", "north"}, {"empty", ""}}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TrackerSettings tracker;
    RunPlan plan;
    RunLabel label = row.given;
    ASSERT_TRUE(ApplyLogHeader(header, ReplayChoices{}, tracker, plan, label));
    EXPECT_EQ(label.started_at, row.expected.started_at);
    EXPECT_EQ(label.name, row.expected.name);
    EXPECT_EQ(label.meta, row.expected.meta);
  }

  TrackerSettings tracker;
  RunPlan plan;
  RunLabel old;
  ASSERT_TRUE(ApplyLogHeader("monitor 1.0.0 boot_seen_from_start=1 hang_timeout=120 name=cut%2 meta.x=%zz",
                             ReplayChoices{}, tracker, plan, old));
  EXPECT_TRUE(old.started_at.empty());
  EXPECT_FALSE(old.name.has_value());  // cut short: left out, not guessed at
  EXPECT_TRUE(old.meta.empty());
}

}  // namespace
}  // namespace cycle_monitor
