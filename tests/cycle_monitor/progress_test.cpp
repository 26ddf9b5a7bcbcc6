// The live status line: what it says at each phase of a cycle, how often it
// is rewritten, and that it never wraps.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/cycle-monitor/progress.h"
#include "tools/cycle-monitor/tracking/cycle_tracker.h"

namespace cycle_monitor {
namespace {

TEST(ProgressTest, ThePhaseFollowsTheCycleThroughBootCountdownStopAndHang) {
  TrackerSettings settings;
  settings.hang_timeout = 60;
  settings.stop_timeout = 10;
  settings.resets_reported = true;
  CycleTracker tracker(settings, 0);
  auto text = [&tracker](double now, bool recovering = false) {
    tracker.OnTick(now);
    return PhaseText(tracker.Phase(), now, recovering);
  };
  EXPECT_EQ(text(23.4), "cycle 1: booting 23 s");
  tracker.OnPrompt(5, 25);
  EXPECT_EQ(text(25.5), "cycle 1: prompt 5");
  tracker.OnPrompt(4, 26);
  tracker.OnPrompt(3, 27);
  EXPECT_EQ(text(27.9), "cycle 1: prompt 3");
  EXPECT_EQ(text(31.2), "cycle 1: prompt 3 (4 s ago)");  // late: the line still moves
  // The reset: the next cycle's boot, timed from the reset.
  tracker.OnPrompt(2, 31.5);
  tracker.OnPrompt(1, 32.5);
  tracker.OnReset(33.5);
  EXPECT_EQ(text(35.7), "cycle 2: booting 2 s");
  tracker.OnPrompt(5, 40);
  tracker.OnEscSent(40.5);
  EXPECT_EQ(text(46.7), "cycle 2: stopping: quiet 6 of 10 s");

  // A machine that never counts down again hangs; the status says so.
  CycleTracker hanging(settings, 0);
  hanging.OnTick(61);
  EXPECT_EQ(PhaseText(hanging.Phase(), 73, false), "cycle 1: hung, waiting for it to come back 12 s");
  EXPECT_EQ(PhaseText(hanging.Phase(), 73, true), "cycle 1: hung, recovery command running 12 s");

  TrackerSettings joining = settings;
  joining.join_mid_countdown = true;
  CycleTracker joined(joining, 0);
  EXPECT_EQ(PhaseText(joined.Phase(), 3, false), "waiting for a countdown 3 s");
}

TEST(ProgressTest, FitToColumnsKeepsCharactersWhole) {
  const struct {
    const char* text;
    std::size_t columns;
    const char* fitted;
  } rows[] = {
      {"cycle 4: booting 23 s", 100, "cycle 4: booting 23 s"},
      {"cycle 4: booting 23 s", 7, "cycle 4"},
      {"ab\xc3\xa9"
       "cd",
       3, "ab\xc3\xa9"},  // é is one column of two bytes
      {"abc", 0, ""},
  };
  for (const auto& row : rows) EXPECT_EQ(FitToColumns(row.text, row.columns), row.fitted) << row.text;
}

// What a terminal would show, piece by piece: the text between line clears
// ("\r\x1b[K") and newlines. The file is closed.
std::vector<std::string> ShownPieces(std::FILE* file) {
  std::rewind(file);
  std::string all;
  for (int c; (c = std::fgetc(file)) != EOF;) all += static_cast<char>(c);
  std::fclose(file);
  std::vector<std::string> pieces;
  std::string piece;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const bool clear = all.compare(i, 4, "\r\x1b[K") == 0;
    if (clear || all[i] == '\n') {
      if (!piece.empty()) pieces.push_back(piece);
      piece.clear();
      if (clear) i += 3;
      continue;
    }
    piece += all[i];
  }
  if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

TEST(ProgressTest, TheStatusIsRewrittenOnceASecondAndNeverWraps) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  Progress progress(out, true, 100, 40);
  CyclePhase booting;
  booting.kind = CyclePhase::Kind::kBooting;
  booting.cycle = 4;
  booting.since = 100;
  // Ten ticks a second for three seconds: one write per second's change.
  for (int tick = 0; tick < 30; ++tick) progress.ShowPhase(booting, 120 + tick / 10.0, false);
  CycleRecord record;
  record.number = 3;
  record.boot_time = 4.2;
  Summary summary;
  summary.Add(record);
  progress.CycleFinished(record, summary);
  progress.Note("a note goes above the status");
  CyclePhase counting;
  counting.kind = CyclePhase::Kind::kCountdown;
  counting.cycle = 4;
  counting.prompt = 5;
  counting.since = 122.5;
  progress.ShowPhase(counting, 123, false);
  const std::vector<std::string> expected = {
      "cycle 4: booting 20 s",
      "cycle 4: booting 21 s",
      "cycle 4: booting 22 s",
      "a note goes above the status",
      // Cut one short of the width: a line that fills it wraps on some terminals.
      "cycle 4: booting 22 s | 1 of 100 cycles",
      "cycle 4: prompt 5 | 1 of 100 cycles don",
  };
  EXPECT_EQ(ShownPieces(out), expected);
}

// Twenty boards in twenty terminals: the run's name leads its status line,
// and never stands there alone once the run is done.
TEST(ProgressTest, TheRunsNameLeadsTheStatusLine) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  Progress progress(out, true, std::nullopt, 120);
  progress.SetName("board 07");
  CyclePhase booting;
  booting.kind = CyclePhase::Kind::kBooting;
  booting.cycle = 2;
  booting.since = 0;
  progress.ShowPhase(booting, 3, false);
  CycleRecord slow;
  slow.number = 1;
  slow.boot_time = 50;
  slow.outcome = Outcome::kSlowBoot;
  slow.reason = "boot took 50.000 s, more than the 40 s allowed";
  Summary summary;
  summary.Add(slow);
  progress.CycleFinished(slow, summary);
  progress.ShowPhase(booting, 4, false);
  progress.Done();
  progress.Note("end: stop confirmed (FAILED)");
  const std::vector<std::string> expected = {
      "board 07: cycle 2: booting 3 s",
      "cycle 1: slow-boot, boot 50.000 s, prompts none (boot took 50.000 s, more than the 40 s allowed)",
      "board 07: cycle 2: booting 3 s",
      "board 07: cycle 2: booting 4 s | 1 cycle done | last boot 50.000 s | mean 50.000 s | hangs 0 | slow boots 1",
      "end: stop confirmed (FAILED)",
  };
  EXPECT_EQ(ShownPieces(out), expected);
}

// Notes carry text from the board and its console program (a boot
// failure's line, a program's last words): their control characters are
// shown, never sent to the operator's terminal, where an escape sequence
// could retitle or clear it.
TEST(ProgressTest, ControlCharactersInNotesAreShownNotSent) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    Progress progress(out, terminal, std::nullopt, 80);
    progress.Note(
        "end: exited: \x1b]0;owned\x07\x1b[2J\xc2\x9b"
        "1m\tgone\r\x7f\xff");
    std::rewind(out);
    std::string shown;
    for (int c; (c = std::fgetc(out)) != EOF;) shown += static_cast<char>(c);
    std::fclose(out);
    EXPECT_EQ(shown, "end: exited: \\x1b]0;owned\\x07\\x1b[2J\\u009b1m gone\\x0d\\x7f\xef\xbf\xbd\n");
  }
}

}  // namespace
}  // namespace cycle_monitor
