// How a run follows the cycle on its console, from what the console says it
// is: a live console of its own machine, one joined on a running machine, and
// a replay that takes its live run's view from the log's header.
#include <gtest/gtest.h>

#include "tools/cycle-monitor/console_settings.h"

namespace cycle_monitor {
namespace {

TEST(ConsoleSettingsTest, TheConsolesTraitsDecideWhatTheTrackerExpects) {
  struct Expected {
    bool boot_seen, resets_reported, join_mid_countdown, timed, can_type;
  };
  struct Case {
    const char* console;
    ConsoleTraits traits;
    Expected expected;
  };
  const Case cases[] = {
      {"qemu",
       {.boot_seen_from_power_on = true, .resets_reported = true, .may_join_mid_countdown = false},
       {true, true, false, true, true}},
      {"serial", {}, {false, false, true, true, true}},
      {"plain capture",
       {.may_join_mid_countdown = false, .can_type = false, .real_time = false, .timed = false},
       {false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.console);
    const Expected& e = c.expected;
    SessionSettings settings;  // the opposite of each where it can be
    settings.tracker.boot_seen_from_start = !e.boot_seen;
    settings.tracker.resets_reported = !e.resets_reported;
    settings.tracker.join_mid_countdown = !e.join_mid_countdown;
    settings.tracker.timed = !e.timed;
    settings.can_type = !e.can_type;
    ApplyConsoleTraits(c.traits, ReplayChoices{}, settings);
    EXPECT_EQ(settings.tracker.boot_seen_from_start, e.boot_seen);
    EXPECT_EQ(settings.tracker.resets_reported, e.resets_reported);
    EXPECT_EQ(settings.tracker.join_mid_countdown, e.join_mid_countdown);
    EXPECT_EQ(settings.tracker.timed, e.timed);
    EXPECT_EQ(settings.can_type, e.can_type);
    EXPECT_FALSE(settings.live_run.stop_requested);
    EXPECT_FALSE(settings.live_run.recovery);
  }
}

// A replay of a QEMU run's log sees what QEMU showed that run, and what the
// run was set to do; a timeout given to the replay wins over the log's.
TEST(ConsoleSettingsTest, AReplayTakesItsLiveRunsViewButTheTimeoutsItWasGiven) {
  const ConsoleTraits replay{.may_join_mid_countdown = false,
                             .can_type = false,
                             .real_time = false,
                             .live_run_header =
                                 "monitor 1.0.0 boot_seen_from_start=1 resets_reported=1 join_mid_countdown=0 "
                                 "hang_timeout=20 stop_timeout=8 stop_requested=1 recovery=1"};
  SessionSettings settings;
  settings.tracker.hang_timeout = 60;
  settings.tracker.stop_timeout = 3;
  ApplyConsoleTraits(replay, ReplayChoices{true, false}, settings);
  EXPECT_TRUE(settings.tracker.boot_seen_from_start);
  EXPECT_TRUE(settings.tracker.resets_reported);
  EXPECT_FALSE(settings.tracker.join_mid_countdown);
  EXPECT_EQ(settings.tracker.hang_timeout, 60);  // given to the replay
  EXPECT_EQ(settings.tracker.stop_timeout, 8);
  EXPECT_TRUE(settings.live_run.stop_requested);
  EXPECT_TRUE(settings.live_run.recovery);
  EXPECT_FALSE(settings.can_type);  // the log's view, but still a replay
}

// A LAVA job's log: the lab typed ESC, so the stop is required, and the run
// began when the log did; a name given to the run stays.
TEST(ConsoleSettingsTest, ALabsRecordSetsTheStopAndTheStart) {
  const ConsoleTraits lava{.may_join_mid_countdown = false,
                           .can_type = false,
                           .real_time = false,
                           .stop_requested = true,
                           .started_at = "2026-12-15T16:39:47Z"};
  SessionSettings settings;
  settings.label.name = "qemu-ovmf-01";
  ApplyConsoleTraits(lava, ReplayChoices{}, settings);
  EXPECT_TRUE(settings.live_run.stop_requested);
  EXPECT_FALSE(settings.live_run.recovery);
  EXPECT_EQ(settings.label.started_at, "2026-12-15T16:39:47Z");
  EXPECT_EQ(settings.label.name, "qemu-ovmf-01");
  EXPECT_FALSE(settings.tracker.boot_seen_from_start);  // until the log's power-on

  SessionSettings without_esc;
  ApplyConsoleTraits(ConsoleTraits{.can_type = false, .real_time = false}, ReplayChoices{}, without_esc);
  EXPECT_FALSE(without_esc.live_run.stop_requested);
  EXPECT_EQ(without_esc.label.started_at, "");
}

}  // namespace
}  // namespace cycle_monitor
