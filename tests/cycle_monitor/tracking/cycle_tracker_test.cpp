// The cycle tracker on scripted event sequences: prompts, firmware output,
// resets, ESC and the passing of time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/cycle-monitor/tracking/console_scanner.h"
#include "tools/cycle-monitor/tracking/cycle_tracker.h"

namespace cycle_monitor {
namespace {

struct Step {
  // kDevices: the devices line, its usb class holding `seconds` handles.
  enum Kind { kPrompt, kText, kReset, kEsc, kTick, kBootFailure, kPowerOn, kStopSeen, kDevices, kOutage } kind;
  double time;
  int seconds = 0;
  double since = 0;  // kOutage: the console was away from here to `time`
};

// A countdown from `first` down to `last`, one prompt per second from `at`.
void Countdown(std::vector<Step>& steps, double at, int first = 5, int last = 1) {
  for (int s = first; s >= last; --s) steps.push_back({Step::kPrompt, at + (first - s), s});
}

std::vector<CycleRecord> Track(const TrackerSettings& settings, const std::vector<Step>& steps) {
  CycleTracker tracker(settings, 0);
  std::vector<CycleRecord> records;
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::kPrompt: tracker.OnPrompt(step.seconds, step.time); break;
      case Step::kText: tracker.OnOtherText(); break;
      case Step::kReset: tracker.OnReset(step.time); break;
      case Step::kEsc: tracker.OnEscSent(step.time); break;
      case Step::kTick: tracker.OnTick(step.time); break;
      case Step::kBootFailure:
        tracker.OnBootFailure(step.time, "BdsDxe: failed to load Boot0001: Access Denied");
        break;
      case Step::kPowerOn: tracker.OnPowerOn(step.time); break;
      case Step::kStopSeen: tracker.OnStopSeen(step.time); break;
      case Step::kDevices: {
        journal::DeviceInventory devices(5);
        devices[2] = {"usb", static_cast<std::uint32_t>(step.seconds), 0};
        tracker.OnOtherText();
        tracker.OnDevices(devices);
        break;
      }
      case Step::kOutage: tracker.OnOutage(step.since, step.time); break;
    }
    for (CycleRecord& record : tracker.TakeFinished()) records.push_back(std::move(record));
  }
  return records;
}

TrackerSettings Settings() {
  TrackerSettings settings;
  settings.hang_timeout = 60;
  settings.prompt_timeout = 10;
  settings.stop_timeout = 8;
  return settings;
}

// The devices line comes before its boot's countdown, after the previous
// cycle's: it belongs to the cycle that countdown starts. A boot that listed
// its devices and hung leaves nothing for the next boot.
TEST(CycleTrackerTest, TheDevicesLineGoesToTheCycleItsCountdownStarts) {
  std::vector<Step> steps = {{Step::kDevices, 6, 1}};
  Countdown(steps, 7);
  steps.push_back({Step::kText, 13});
  steps.push_back({Step::kDevices, 19, 0});
  Countdown(steps, 20);
  steps.push_back({Step::kDevices, 27, 2});
  steps.push_back({Step::kTick, 200});  // no prompt: a hang
  Countdown(steps, 210);
  steps.push_back({Step::kText, 216});
  Countdown(steps, 220);  // ends the cycle before it
  const std::vector<CycleRecord> records = Track(Settings(), steps);
  ASSERT_EQ(records.size(), 4u);
  const auto usb = [](const CycleRecord& record) {
    return record.devices ? static_cast<int>((*record.devices)[2].handles) : -1;
  };
  EXPECT_EQ(usb(records[0]), 1);
  EXPECT_EQ(usb(records[1]), 0);
  EXPECT_EQ(records[2].outcome, Outcome::kHang);
  EXPECT_EQ(usb(records[2]), -1);
  EXPECT_EQ(usb(records[3]), -1);
}

TEST(CycleTrackerTest, CleanCyclesAreResetsWithBootTimes) {
  std::vector<Step> steps;
  Countdown(steps, 7);                    // power-on at 0, prompts 7..11
  steps.push_back({Step::kText, 13});     // firmware after the reset
  Countdown(steps, 20);                   // reset at 12 (inferred), boot 8 s
  steps.push_back({Step::kReset, 24.5});  // a reset seen by QMP
  Countdown(steps, 30);
  const auto records = Track(Settings(), steps);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].number, 1u);
  EXPECT_EQ(records[0].outcome, Outcome::kReset);
  EXPECT_EQ(records[0].prompts, (std::vector<int>{5, 4, 3, 2, 1}));
  EXPECT_DOUBLE_EQ(*records[0].boot_time, 7.0);
  EXPECT_DOUBLE_EQ(records[0].ended_at, 12.0);  // last prompt + the final one-second wait
  EXPECT_EQ(records[1].number, 2u);
  EXPECT_EQ(records[1].outcome, Outcome::kReset);
  EXPECT_DOUBLE_EQ(*records[1].boot_time, 8.0);
  EXPECT_DOUBLE_EQ(records[1].began_at, 12.0);
  EXPECT_DOUBLE_EQ(records[1].ended_at, 24.5);  // the observed reset wins over the estimate
  EXPECT_TRUE(records[1].reason.empty());
}

// Each row: the prompts of cycle 1 (then a reboot into a clean cycle 2) and
// the reason that makes cycle 1 an anomaly.
struct AnomalyRow {
  const char* name;
  std::vector<int> prompts;
  const char* reason;
};

TEST(CycleTrackerTest, BrokenCountdownsAreAnomalies) {
  const AnomalyRow rows[] = {
      {"missing prompt", {5, 4, 2, 1}, "missing prompt 3"},
      {"missing several", {5, 1}, "missing prompts 4, 3, 2"},
      {"out of order", {5, 4, 3, 4, 2, 1}, "prompt 4 out of order after prompt 3"},
      {"repeated", {5, 4, 4, 3, 2, 1}, "prompt 4 repeated"},
      {"repeated five", {5, 5, 4, 3, 2, 1}, "prompt 5 repeated"},
      {"cut short", {5, 4, 3}, "countdown ended after prompt 3: missing prompts 2, 1"},
      {"no five", {4, 3, 2, 1}, "countdown began at prompt 4"},
      {"unexpected number", {5, 4, 3, 2, 1, 0}, "unexpected prompt 0"},
  };
  for (const AnomalyRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Step> steps;
    double t = 5;
    for (int s : row.prompts) steps.push_back({Step::kPrompt, t++, s});
    steps.push_back({Step::kText, t + 2});
    Countdown(steps, t + 5);
    Countdown(steps, t + 20);
    const auto records = Track(Settings(), steps);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].outcome, Outcome::kAnomaly);
    EXPECT_EQ(records[0].reason, row.reason);
    EXPECT_EQ(records[0].prompts, row.prompts);
    EXPECT_EQ(records[1].outcome, Outcome::kReset);
  }
}

TEST(CycleTrackerTest, PromptForFiveAfterFirmwareOutputStartsANewCycle) {
  // A key other than ESC right after prompt 5 resets at once: that is a new
  // boot (firmware output in between), not a repeated prompt.
  std::vector<Step> steps = {{Step::kPrompt, 5, 5}, {Step::kText, 7}};
  Countdown(steps, 12);
  Countdown(steps, 25);
  const auto records = Track(Settings(), steps);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].reason, "countdown ended after prompt 5: missing prompts 4, 3, 2, 1");
  EXPECT_EQ(records[1].outcome, Outcome::kReset);
}

struct HangRow {
  const char* name;
  std::vector<Step> steps;
  std::size_t records;
  Outcome first;
  const char* reason;  // of the last record, a hang
  double detected_at;
};

TEST(CycleTrackerTest, SilenceBecomesAHangAtTheRightMoment) {
  std::vector<Step> after_reset;
  Countdown(after_reset, 5);
  after_reset.push_back({Step::kReset, 10});
  after_reset.push_back({Step::kTick, 69.9});
  after_reset.push_back({Step::kTick, 70.1});

  std::vector<Step> after_text;
  Countdown(after_text, 5);
  after_text.push_back({Step::kText, 11});
  after_text.push_back({Step::kTick, 70.1});  // countdown end 10 + 60

  std::vector<Step> silent;
  Countdown(silent, 5);
  silent.push_back({Step::kTick, 70.1});

  std::vector<Step> overdue = {{Step::kPrompt, 5, 5}, {Step::kPrompt, 6, 4}, {Step::kTick, 15.9}, {Step::kTick, 16.1}};

  const HangRow rows[] = {
      {"no first prompt",
       {{Step::kTick, 59}, {Step::kTick, 61}},
       1,
       Outcome::kHang,
       "no prompt within 60 s after power-on",
       61},
      {"boot hangs after a seen reset", after_reset, 2, Outcome::kReset, "no prompt within 60 s after the reset", 70.1},
      {"boot hangs after firmware output", after_text, 2, Outcome::kReset, "no prompt within 60 s after the reset",
       70.1},
      {"no reset at all", silent, 1, Outcome::kHang, "no prompt and no sign of a reset within 60 s after the countdown",
       70.1},
      {"prompt overdue", overdue, 1, Outcome::kHang, "prompt 3 overdue: nothing for 10 s after prompt 4", 16.1},
  };
  for (const HangRow& row : rows) {
    SCOPED_TRACE(row.name);
    const auto records = Track(Settings(), row.steps);
    ASSERT_EQ(records.size(), row.records);
    EXPECT_EQ(records.front().outcome, row.first);
    EXPECT_EQ(records.back().outcome, Outcome::kHang);
    EXPECT_EQ(records.back().reason, row.reason);
    EXPECT_DOUBLE_EQ(records.back().ended_at, row.detected_at);
    EXPECT_EQ(records.back().number, row.records);
  }
}

TEST(CycleTrackerTest, StopIsConfirmedOnlyAfterAQuietWindow) {
  std::vector<Step> steps = {
      {Step::kPrompt, 5, 5}, {Step::kEsc, 5.1}, {Step::kPrompt, 6, 4}, {Step::kText, 7}, {Step::kTick, 13.9}};
  EXPECT_TRUE(Track(Settings(), steps).empty());  // 8 s since prompt 4 not yet over
  steps.push_back({Step::kTick, 14.1});
  const auto records = Track(Settings(), steps);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].outcome, Outcome::kStopped);
  EXPECT_EQ(records[0].prompts, (std::vector<int>{5, 4}));
}

TEST(CycleTrackerTest, EscThatDidNotStopTheCountdownIsAnAnomaly) {
  // A reset after ESC rules the stop out, however quiet the console stays.
  std::vector<Step> reset_seen = {{Step::kPrompt, 5, 5}, {Step::kEsc, 5.1}};
  Countdown(reset_seen, 6, 4);
  reset_seen.push_back({Step::kReset, 10});
  reset_seen.push_back({Step::kTick, 25});
  Countdown(reset_seen, 30);
  const auto records = Track(Settings(), reset_seen);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].outcome, Outcome::kAnomaly);
  EXPECT_EQ(records[0].reason, "ESC was typed but the countdown went on to a reset");

  // Without a reset signal, a countdown that reached prompt 1 needs a whole
  // boot's worth of quiet (the hang timeout), not just the stop window.
  std::vector<Step> late = {{Step::kPrompt, 5, 5}, {Step::kEsc, 5.1}};
  Countdown(late, 6, 4);
  late.push_back({Step::kTick, 30});
  EXPECT_TRUE(Track(Settings(), late).empty());
  late.push_back({Step::kTick, 70});
  ASSERT_EQ(Track(Settings(), late).size(), 1u);
  EXPECT_EQ(Track(Settings(), late)[0].outcome, Outcome::kStopped);

  // Where every reset is reported (QEMU), the quiet window is enough.
  TrackerSettings reported = Settings();
  reported.resets_reported = true;
  std::vector<Step> reported_late = {{Step::kPrompt, 5, 5}, {Step::kEsc, 5.1}};
  Countdown(reported_late, 6, 4);
  reported_late.push_back({Step::kTick, 17.1});  // 8 s after prompt 1
  ASSERT_EQ(Track(reported, reported_late).size(), 1u);
  EXPECT_EQ(Track(reported, reported_late)[0].outcome, Outcome::kStopped);
}

// A boot over --max-boot-time fails a cycle that went well otherwise: the
// boot is timed when the cycle ends. A cycle that failed otherwise keeps its
// outcome, and a boot at the limit is not over it.
TEST(CycleTrackerTest, ABootOverTheLimitIsASlowBoot) {
  struct Row {
    const char* name;
    double boot;               // cycle 2's boot time: from the reset at 12 to its first prompt
    std::vector<int> prompts;  // cycle 2's countdown
    bool stopped;              // ESC at its first prompt, and quiet after it
    Outcome outcome;
    const char* reason;
  };
  const Row rows[] = {
      {"under the limit", 9.5, {5, 4, 3, 2, 1}, false, Outcome::kReset, ""},
      {"at the limit", 10, {5, 4, 3, 2, 1}, false, Outcome::kReset, ""},
      {"over the limit",
       10.5,
       {5, 4, 3, 2, 1},
       false,
       Outcome::kSlowBoot,
       "boot took 10.500 s by the console, more than the 10 s allowed"},
      {"over, and stopped",
       10.5,
       {5},
       true,
       Outcome::kSlowBoot,
       "boot took 10.500 s by the console, more than the 10 s allowed"},
      {"over, with a broken countdown",
       10.5,
       {5, 4, 2, 1},
       false,
       Outcome::kAnomaly,
       "missing prompt 3; boot took 10.500 s by the console, more than the 10 s allowed"},
  };
  TrackerSettings settings = Settings();
  settings.max_boot_time = 10;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Step> steps;
    Countdown(steps, 7);  // cycle 1: boot 7 s; the countdown ends at 12
    steps.push_back({Step::kText, 12.5});
    const double first = 12 + row.boot;
    for (std::size_t i = 0; i < row.prompts.size(); ++i) steps.push_back({Step::kPrompt, first + i, row.prompts[i]});
    if (row.stopped) {
      steps.push_back({Step::kEsc, first + 0.1});
      steps.push_back({Step::kTick, first + 20});
    } else {
      steps.push_back({Step::kText, first + 6});
      Countdown(steps, first + 20);
    }
    const auto records = Track(settings, steps);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].outcome, Outcome::kReset);
    EXPECT_EQ(records[1].outcome, row.outcome);
    EXPECT_EQ(records[1].reason, row.reason);
    EXPECT_EQ(records[1].stopped, row.stopped);
    EXPECT_DOUBLE_EQ(*records[1].boot_time, row.boot);
  }
  // A hang keeps its own reason; no limit, no slow boots.
  std::vector<Step> hang;
  Countdown(hang, 20, 5, 4);
  hang.push_back({Step::kTick, 40});
  EXPECT_EQ(Track(settings, hang).at(0).outcome, Outcome::kHang);
  EXPECT_EQ(Track(settings, hang).at(0).reason.find("boot took"), std::string::npos);
  std::vector<Step> slow;
  Countdown(slow, 50);
  Countdown(slow, 70);
  EXPECT_EQ(Track(Settings(), slow).at(0).outcome, Outcome::kReset);
  EXPECT_EQ(Track(settings, slow).at(0).outcome, Outcome::kSlowBoot);
}

// With the recovery command asked to take slow boots, the cycle ends at its
// first prompt; the rest of that countdown is not a new cycle, and after the
// recovery only a first prompt starts one.
TEST(CycleTrackerTest, ASlowBootForTheRecoveryCommandEndsAtItsFirstPrompt) {
  TrackerSettings settings = Settings();
  settings.max_boot_time = 10;
  settings.recover_slow_boot = true;
  CycleTracker tracker(settings, 0);
  tracker.OnPrompt(5, 30);
  auto records = tracker.TakeFinished();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].outcome, Outcome::kSlowBoot);
  EXPECT_DOUBLE_EQ(records[0].ended_at, 30);
  EXPECT_EQ(records[0].reason, "boot took 30.000 s by the console, more than the 10 s allowed");
  EXPECT_EQ(tracker.Phase().kind, CyclePhase::Kind::kHung);
  for (int s = 4; s >= 1; --s) tracker.OnPrompt(s, 31 + (4 - s));
  tracker.OnRecovered(33.5);
  tracker.OnPrompt(1, 34);  // still the slow cycle's countdown
  tracker.OnTick(60);
  EXPECT_TRUE(tracker.TakeFinished().empty());
  for (int s = 5; s >= 1; --s) tracker.OnPrompt(s, 70 + (5 - s));
  tracker.OnOtherText();
  tracker.OnPrompt(5, 80);  // a boot of 5 s
  records = tracker.TakeFinished();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].number, 2u);
  EXPECT_EQ(records[0].outcome, Outcome::kReset);  // its boot was not seen whole: no time, no limit
  EXPECT_TRUE(records[0].reason.empty());
  // The skipping after the recovery has the hang timeout like any wait for a boot.
  CycleTracker silent(settings, 0);
  silent.OnPrompt(5, 30);
  silent.OnRecovered(40);
  silent.OnTick(100.5);
  records = silent.TakeFinished();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].outcome, Outcome::kHang);
}

TEST(CycleTrackerTest, RecoveryAfterAHangKeepsCounting) {
  CycleTracker tracker(Settings(), 0);
  tracker.OnTick(61);
  auto records = tracker.TakeFinished();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(tracker.Phase().kind, CyclePhase::Kind::kHung);
  tracker.OnTick(200);  // no new deadline until the recovery is done
  EXPECT_TRUE(tracker.TakeFinished().empty());
  tracker.OnRecovered(210);
  for (int s = 5; s >= 1; --s) tracker.OnPrompt(s, 230 + (5 - s));
  tracker.OnOtherText();
  tracker.OnPrompt(5, 250);
  records = tracker.TakeFinished();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].number, 2u);
  EXPECT_EQ(records[0].outcome, Outcome::kReset);
  EXPECT_FALSE(records[0].boot_time.has_value());  // booted from a moment not seen
  tracker.OnTick(259.9);
  EXPECT_TRUE(tracker.TakeFinished().empty());
  tracker.OnTick(260.1);  // prompt 4 overdue
  EXPECT_EQ(tracker.TakeFinished().at(0).outcome, Outcome::kHang);
}

TEST(CycleTrackerTest, JoiningMidCountdownSkipsToTheNextPromptForFive) {
  TrackerSettings settings = Settings();
  settings.join_mid_countdown = true;
  settings.boot_seen_from_start = false;
  std::vector<Step> steps = {{Step::kPrompt, 1, 3}, {Step::kPrompt, 2, 2}, {Step::kPrompt, 3, 1}, {Step::kText, 5}};
  Countdown(steps, 10);
  Countdown(steps, 20);
  const auto records = Track(settings, steps);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].outcome, Outcome::kReset);
  EXPECT_FALSE(records[0].boot_time.has_value());
}

// A console joined in mid-run that never shows a countdown: silent, or stuck
// printing something else, or counting down without ever starting at 5.
TEST(CycleTrackerTest, JoinedConsoleWithoutACountdownIsAHang) {
  TrackerSettings settings = Settings();
  settings.join_mid_countdown = true;
  settings.boot_seen_from_start = false;
  const std::vector<std::vector<Step>> runs = {
      {{Step::kTick, 59}, {Step::kTick, 61}},
      {{Step::kText, 10}, {Step::kText, 50}, {Step::kTick, 61}},
      {{Step::kPrompt, 10, 3}, {Step::kPrompt, 30, 2}, {Step::kTick, 61}},
  };
  for (const auto& steps : runs) {
    const auto records = Track(settings, steps);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, Outcome::kHang);
    EXPECT_EQ(records[0].reason, "no prompt within 60 s after the monitor started");
    EXPECT_DOUBLE_EQ(records[0].ended_at, 61);
  }
}

// Secure Boot refusing the image after a reset ends that boot's cycle at once
// with the firmware's words; later refusals in the same boot add nothing.
TEST(CycleTrackerTest, ABootFailureEndsTheCycleAtOnce) {
  std::vector<Step> steps;
  Countdown(steps, 7);
  steps.push_back({Step::kText, 12.5});
  steps.push_back({Step::kBootFailure, 14});
  steps.push_back({Step::kBootFailure, 15});
  steps.push_back({Step::kTick, 16});
  const auto records = Track(Settings(), steps);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].outcome, Outcome::kReset);
  EXPECT_EQ(records[1].number, 2u);
  EXPECT_EQ(records[1].outcome, Outcome::kBootFailure);
  EXPECT_EQ(records[1].reason, "BdsDxe: failed to load Boot0001: Access Denied");
  EXPECT_DOUBLE_EQ(records[1].ended_at, 14);
  // At power-on, before any countdown, the same.
  const auto at_power_on = Track(Settings(), {{Step::kBootFailure, 3}});
  ASSERT_EQ(at_power_on.size(), 1u);
  EXPECT_EQ(at_power_on[0].outcome, Outcome::kBootFailure);
}

// After ESC the firmware tries its other boot options, which Secure Boot may
// refuse: the stop is still confirmed by the quiet that follows.
TEST(CycleTrackerTest, RefusalsAfterEscAreTheStopNotABootFailure) {
  std::vector<Step> steps;
  Countdown(steps, 7, 5, 4);
  steps.push_back({Step::kEsc, 8.2});
  steps.push_back({Step::kBootFailure, 10});
  steps.push_back({Step::kTick, 16.5});
  steps.push_back({Step::kTick, 19});
  const auto records = Track(Settings(), steps);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].outcome, Outcome::kStopped);
}

// A lab's record (a LAVA job's log): the machine was switched on a while
// after the record began, and the first boot is timed from there; a later
// power-on changes nothing once the machine counts down.
TEST(CycleTrackerTest, APowerOnStartsTheFirstBootsClock) {
  TrackerSettings settings = Settings();
  settings.boot_seen_from_start = false;
  std::vector<Step> steps = {{Step::kPowerOn, 20}, {Step::kText, 22}};
  Countdown(steps, 24);
  steps.push_back({Step::kPowerOn, 26.5});
  steps.push_back({Step::kText, 30});
  Countdown(steps, 33);
  const auto records = Track(settings, steps);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_DOUBLE_EQ(*records[0].boot_time, 4.0);
  EXPECT_DOUBLE_EQ(records[0].began_at, 20.0);
  EXPECT_EQ(records[0].outcome, Outcome::kReset);

  // Without it the first boot's start is unknown; the hang timeout counts from
  // the power-on too, so a slow deploy before it is not a hang.
  std::vector<Step> no_power_on;
  Countdown(no_power_on, 24);
  no_power_on.push_back({Step::kText, 30});
  Countdown(no_power_on, 33);
  EXPECT_FALSE(Track(settings, no_power_on)[0].boot_time.has_value());
  const std::vector<Step> slow_deploy = {{Step::kPowerOn, 100}, {Step::kTick, 150}, {Step::kPrompt, 159, 5}};
  EXPECT_TRUE(Track(settings, slow_deploy).empty());
  const std::vector<Step> slow_deploy_unseen = {{Step::kTick, 150}};
  ASSERT_EQ(Track(settings, slow_deploy_unseen).size(), 1u);
  EXPECT_EQ(Track(settings, slow_deploy_unseen)[0].outcome, Outcome::kHang);
}

// The lab saw the machine back in its firmware after ESC: the stop holds at
// once. Without ESC, or after a reset came, that proves nothing.
TEST(CycleTrackerTest, AStopSeenByTheLabConfirmsTheStopAtOnce) {
  const std::vector<Step> stopped = {{Step::kPrompt, 5, 5}, {Step::kEsc, 5.1}, {Step::kText, 6}, {Step::kStopSeen, 7}};
  const auto records = Track(Settings(), stopped);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].outcome, Outcome::kStopped);
  EXPECT_TRUE(records[0].stopped);
  EXPECT_DOUBLE_EQ(records[0].ended_at, 7.0);

  const std::vector<Step> no_esc = {{Step::kPrompt, 5, 5}, {Step::kStopSeen, 5.5}, {Step::kPrompt, 6, 4}};
  EXPECT_TRUE(Track(Settings(), no_esc).empty());
  std::vector<Step> reset_first = {{Step::kPrompt, 5, 5}, {Step::kEsc, 5.1}};
  Countdown(reset_first, 6, 4);
  reset_first.push_back({Step::kReset, 10});
  reset_first.push_back({Step::kStopSeen, 11});
  EXPECT_TRUE(Track(Settings(), reset_first).empty());

  // The board ignored the ESC: prompts 4..1 and the firmware followed, then
  // the lab's step passed anyway. The console decides: the countdown went
  // on to a reset, an anomaly, not a stop.
  std::vector<Step> ignored = {{Step::kPrompt, 5, 5}, {Step::kEsc, 5.1}};
  Countdown(ignored, 6, 4);
  ignored.push_back({Step::kText, 10});
  ignored.push_back({Step::kStopSeen, 11});
  ignored.push_back({Step::kPrompt, 17, 5});
  const auto went_on = Track(Settings(), ignored);
  ASSERT_EQ(went_on.size(), 1u);
  EXPECT_EQ(went_on[0].outcome, Outcome::kAnomaly);
  EXPECT_FALSE(went_on[0].stopped);
  EXPECT_EQ(went_on[0].reason, "ESC was typed but the countdown went on to a reset");
}

// A countdown that skipped prompts and was then stopped: the stop holds, but
// the cycle is an anomaly, not a clean stop.
TEST(CycleTrackerTest, AStopAfterABrokenCountdownIsAnAnomaly) {
  const std::vector<Step> steps = {
      {Step::kPrompt, 7, 5}, {Step::kEsc, 7.1}, {Step::kPrompt, 8, 2}, {Step::kTick, 12}, {Step::kTick, 80}};
  const auto records = Track(Settings(), steps);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].outcome, Outcome::kAnomaly);
  EXPECT_TRUE(records[0].stopped);
  EXPECT_EQ(records[0].reason, "missing prompts 4, 3");
}

TEST(CycleTrackerTest, UntimedStreamHasNoDeadlinesAndNoBootTimes) {
  TrackerSettings settings = Settings();
  settings.timed = false;
  std::vector<Step> steps;
  Countdown(steps, 0);
  steps.push_back({Step::kTick, 1e6});
  Countdown(steps, 0);
  const auto records = Track(settings, steps);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].outcome, Outcome::kReset);
  EXPECT_FALSE(records[0].boot_time.has_value());
}

TEST(CycleTrackerTest, PromptsOfAnyNumberAreAnomalies) {
  const struct {
    int seconds;
    const char* reason;
  } rows[] = {
      {99999, "unexpected prompt 99999"},
      {kPromptTooLarge, "unexpected prompt with a number too large to count"},
      {0, "unexpected prompt 0"},
  };
  for (const auto& row : rows) {
    std::vector<Step> steps = {{Step::kPrompt, 1, 5}, {Step::kPrompt, 2, 4}, {Step::kPrompt, 2.5, row.seconds}};
    Countdown(steps, 3, 3, 1);
    steps.push_back({Step::kText, 6});
    Countdown(steps, 10);
    const auto records = Track(Settings(), steps);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, Outcome::kAnomaly);
    EXPECT_EQ(records[0].reason, row.reason);
  }
}

// A countdown that begins at a wild number and goes on down names the gap,
// it does not list it.
TEST(CycleTrackerTest, AGapFromAWildPromptIsNamedNotListed) {
  const auto records = Track(
      Settings(), {{Step::kPrompt, 1, 2000000000}, {Step::kPrompt, 2, 1}, {Step::kText, 3}, {Step::kPrompt, 10, 5}});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].outcome, Outcome::kAnomaly);
  EXPECT_EQ(records[0].reason, "countdown began at prompt 2000000000; missing prompts 1999999999 to 2");
}

TEST(CycleTrackerTest, EndOfStreamLeavesTheOpenCycleOut) {
  CycleTracker tracker(Settings(), 0);
  tracker.OnPrompt(5, 1);
  tracker.OnPrompt(4, 2);
  tracker.OnEnd();
  EXPECT_TRUE(tracker.TakeFinished().empty());
  EXPECT_EQ(tracker.UnfinishedCycle(), 1u);
}

TEST(CycleTrackerTest, AFloodOfPromptsKeepsItsStateBounded) {
  CycleTracker tracker(Settings(), 0);
  tracker.OnPrompt(5, 0);
  for (int i = 0; i < 10000; ++i) tracker.OnPrompt(i % 2 ? 3 : 4, 0.001 * i);
  EXPECT_LE(tracker.RetainedBytes(), 2048u);
  tracker.OnOtherText();
  tracker.OnPrompt(5, 12);
  const auto records = tracker.TakeFinished();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].prompts.size(), CycleTracker::kMaxPrompts);
  EXPECT_LE(records[0].reason.size(), CycleTracker::kMaxReason + 8);
}

// The console away for longer than any deadline: what it missed is no
// fault, the cycles it fell in say so and have no boot time, and a machine
// that hung meanwhile is still caught, a hang timeout after the console is back.
TEST(CycleTrackerTest, AConsoleOutageHidesNoFaultAndCountsNoDeadline) {
  // Cut in a countdown; the machine rebooted meanwhile and is met in its next.
  std::vector<Step> rebooted = {{Step::kPrompt, 5, 5}, {Step::kPrompt, 6, 4}, {Step::kPrompt, 7, 3}};
  rebooted.push_back({Step::kOutage, 37.5, 0, 7.5});
  Countdown(rebooted, 38);
  rebooted.push_back({Step::kText, 43});
  Countdown(rebooted, 50);
  // Met again in the same countdown, prompts 3 and 2 gone with the outage;
  // then a new countdown met at prompt 3.
  std::vector<Step> resumed = {{Step::kPrompt, 5, 5}, {Step::kPrompt, 6, 4}};
  resumed.push_back({Step::kOutage, 8.5, 0, 6.5});
  resumed.push_back({Step::kPrompt, 9, 1});
  resumed.push_back({Step::kText, 10});
  resumed.push_back({Step::kOutage, 14, 0, 11});
  Countdown(resumed, 20, 3);
  resumed.push_back({Step::kText, 23});
  Countdown(resumed, 30);
  // Cut after prompt 3 and met again at a prompt 3 (or 2) later than this
  // countdown could have lasted: the next boot's, not a repeat.
  std::vector<Step> same_number = {{Step::kPrompt, 32, 5}, {Step::kPrompt, 33, 4}, {Step::kPrompt, 34, 3}};
  same_number.push_back({Step::kOutage, 42.5, 0, 34.7});
  Countdown(same_number, 43.2, 3);
  same_number.push_back({Step::kText, 52});
  Countdown(same_number, 53);
  std::vector<Step> lower_number = {{Step::kPrompt, 5, 5}, {Step::kPrompt, 6, 4}, {Step::kPrompt, 7, 3}};
  lower_number.push_back({Step::kOutage, 15, 0, 7.5});
  Countdown(lower_number, 16, 2);
  lower_number.push_back({Step::kText, 20});
  Countdown(lower_number, 25);
  // A blip too short for the countdown to have ended: prompt 3 again is a repeat.
  std::vector<Step> repeated = {{Step::kPrompt, 5, 5}, {Step::kPrompt, 6, 4}, {Step::kPrompt, 7, 3}};
  repeated.push_back({Step::kOutage, 7.4, 0, 7.2});
  Countdown(repeated, 7.5, 3);
  repeated.push_back({Step::kText, 10});
  Countdown(repeated, 16);

  const struct {
    const char* name;
    std::vector<Step> steps;
    std::vector<Outcome> outcomes;
    std::vector<bool> away;
  } rows[] = {
      {"rebooted meanwhile", rebooted, {Outcome::kReset, Outcome::kReset}, {true, true}},
      {"resumed, then met in a new countdown", resumed, {Outcome::kReset, Outcome::kReset}, {true, true}},
      {"met at the prompt it was cut at, a boot later", same_number, {Outcome::kReset, Outcome::kReset}, {true, true}},
      {"met at a lower prompt, a boot later", lower_number, {Outcome::kReset, Outcome::kReset}, {true, true}},
      {"a prompt repeated across a short blip", repeated, {Outcome::kAnomaly}, {true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto steps = row.steps;
    const auto records = Track(Settings(), steps);
    ASSERT_EQ(records.size(), row.outcomes.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(records[i].outcome, row.outcomes[i]) << records[i].reason;
      EXPECT_EQ(records[i].console_away > 0, row.away[i]);
      if (row.away[i]) {
        EXPECT_NE(records[i].reason.find("the console was away"), std::string::npos) << records[i].reason;
        EXPECT_FALSE(records[i].boot_time.has_value());
      }
    }
  }

  // Hung meanwhile: not while away (no deadline counts it), but a hang
  // timeout after the countdown's end, the outage left out.
  for (const double tick : {150.0, 165.0}) {
    std::vector<Step> hung;
    Countdown(hung, 5);
    hung.push_back({Step::kText, 10});
    hung.push_back({Step::kOutage, 100, 0, 10.5});
    hung.push_back({Step::kTick, 100.5});
    hung.push_back({Step::kTick, tick});
    const auto records = Track(Settings(), hung);
    if (tick < 160) {
      EXPECT_TRUE(records.empty()) << records.front().reason;
      continue;
    }
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].outcome, Outcome::kReset);
    EXPECT_EQ(records[1].outcome, Outcome::kHang);
    EXPECT_NE(records[1].reason.find("no prompt within 60 s after the reset"), std::string::npos) << records[1].reason;
    EXPECT_NE(records[1].reason.find("the console was away 89.5 s"), std::string::npos) << records[1].reason;
  }
}

}  // namespace
}  // namespace cycle_monitor
