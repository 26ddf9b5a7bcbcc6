// The firmware's own boot figures: read from the machine's timing line,
// flagged where they cannot be right, carried by their cycle, held to the
// boot-time limit in place of the console's boot time, and kept out of the
// statistics when flagged.
#include "tools/cycle-monitor/tracking/firmware_boot.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/countdown_prompt.h"
#include "tools/cycle-monitor/tracking/console_scanner.h"
#include "tools/cycle-monitor/tracking/cycle_tracker.h"
#include "tools/cycle-monitor/tracking/summary.h"

namespace cycle_monitor {
namespace {

// The machine's timing line, as the application prints it.
std::string TimingLine(std::string source, std::string fpdt, std::uint64_t reset_end, std::uint64_t load_image,
                       std::uint64_t start_image, std::string flags, std::uint64_t since_reset) {
  return "reboot-stress: firmware boot source=" + source + " fpdt=" + fpdt + " reset-end=" + std::to_string(reset_end) +
         " load-image=" + std::to_string(load_image) + " start-image=" + std::to_string(start_image) +
         " flags=" + flags + " tsc-hz=2000000000 since-reset=" + std::to_string(since_reset);
}

// The counter's line of a boot `ms` milliseconds after its reset.
std::string TscLine(double ms) {
  return TimingLine("tsc", "no-fpdt", 0, 0, 0, "none", static_cast<std::uint64_t>(ms * 1e6));
}

std::vector<ConsoleEvent> Scan(const std::string& text) {
  ConsoleScanner scanner;
  std::vector<ConsoleEvent> events;
  scanner.Feed(text, 0, events);
  scanner.Flush(0, events);
  return events;
}

TEST(FirmwareBootTest, TheTimingLineGivesTheFiguresOfItsSource) {
  const struct {
    const char* name;
    std::string line;
    FirmwareBoot expected;
  } rows[] = {
      {"the firmware's records",
       TimingLine("fpdt", "ok", 1500000, 900250000, 1200000000, "none", 1300000000),
       {"fpdt", 1.5, 900.25, 1200, {}}},
      {"the counter at entry", TscLine(1834.5), {"tsc", {}, {}, 1834.5, {}}},
      {"the machine's own flags",
       TimingLine("fpdt", "ok", 0, 5, 3, "zero,decreasing", 9),
       {"fpdt", 0, 0.000005, 0.000003, {"zero", "decreasing"}}},
      {"no frequency: no figure", TimingLine("tsc", "no-acpi", 0, 0, 0, "no-hz", 0), {"tsc", {}, {}, {}, {"no-hz"}}},
      {"a source the machine does not name",
       TimingLine("hpet", "no-fpdt", 0, 0, 0, "none", 7000000),
       {"hpet", {}, {}, 7, {"unknown-source"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<ConsoleEvent> events = Scan("\x1b[0m" + row.line + "\r\n");
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].kind, ConsoleEvent::Kind::kFirmwareBoot);
    ASSERT_TRUE(events[0].firmware.has_value());
    EXPECT_EQ(*events[0].firmware, row.expected);
    EXPECT_EQ(events[0].firmware->Usable(), row.expected.flags.empty() && row.expected.application_ms.has_value());
  }
  // A line the machine did not finish, or another of its lines, is text.
  for (const std::string broken : {TscLine(5).substr(0, 60), std::string("reboot-stress: firmware boot source=tsc")}) {
    SCOPED_TRACE(broken);
    const std::vector<ConsoleEvent> events = Scan(broken + "\n");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, ConsoleEvent::Kind::kText);
  }
}

TEST(FirmwareBootTest, TheConsoleFlagsFiguresThatCannotBeRight) {
  const struct {
    const char* name;
    double application_ms;
    std::optional<double> console_boot;
    TimingLineSeen now;
    std::optional<TimingLineSeen> previous;
    std::vector<std::string> flags;
  } rows[] = {
      {"within the boot the console saw", 9000, 8.5, {100, 9000000000}, {}, {}},
      {"a second over is noise", 9400, 8.5, {100, 9400000000}, {}, {}},
      {"longer than the boot", 9600, 8.5, {100, 9600000000}, {}, {"longer-than-cycle"}},
      {"the boot's start not seen", 9600, {}, {100, 9600000000}, {}, {}},
      {"the counter restarted", 9000, 8.5, {100, 9000000000}, TimingLineSeen{80, 9100000000}, {}},
      {"the counter went on", 29000, 30, {100, 29000000000}, TimingLineSeen{80, 9000000000}, {"no-restart"}},
      {"both", 29000, 8.5, {100, 29000000000}, TimingLineSeen{80, 9000000000}, {"longer-than-cycle", "no-restart"}},
      {"the previous line gave no figure", 9000, 8.5, {100, 9000000000}, TimingLineSeen{80, 0}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FirmwareBoot boot{"tsc", {}, {}, row.application_ms, {}};
    AddConsoleFlags(boot, row.console_boot, row.now, row.previous);
    EXPECT_EQ(boot.flags, row.flags);
  }
}

// The console's lines fed as the session feeds them: each line at its time.
std::vector<CycleRecord> Track(const TrackerSettings& settings,
                               const std::vector<std::pair<double, std::string>>& lines) {
  CycleTracker tracker(settings, 0);
  ConsoleScanner scanner;
  std::vector<CycleRecord> records;
  for (const auto& [time, line] : lines) {
    std::vector<ConsoleEvent> events;
    scanner.Feed(line + "\r\n", time, events);
    for (const ConsoleEvent& event : events) {
      if (event.kind == ConsoleEvent::Kind::kPrompt) tracker.OnPrompt(event.seconds, event.time);
      if (event.kind == ConsoleEvent::Kind::kText) tracker.OnOtherText();
      if (event.kind == ConsoleEvent::Kind::kFirmwareBoot) {
        tracker.OnFirmwareBoot(*event.firmware, {event.time, event.since_reset_ns});
      }
    }
    for (CycleRecord& record : tracker.TakeFinished()) records.push_back(std::move(record));
  }
  return records;
}

// A boot seen from power-on at 0: its timing line (if any) just before its
// countdown from `at`, which ends with a reset one second after prompt 1.
void AddBoot(std::vector<std::pair<double, std::string>>& lines, double at, std::string timing) {
  lines.push_back({at - 2, "BdsDxe: starting Boot0001"});
  if (!timing.empty()) lines.push_back({at - 0.1, timing});
  for (int s : countdown_test::WholeCountdown()) lines.push_back({at++, countdown_test::PromptLine(s)});
}

TEST(FirmwareBootTest, EachCycleCarriesTheFiguresOfItsOwnBoot) {
  std::vector<std::pair<double, std::string>> lines;
  AddBoot(lines, 8, TscLine(7800));    // cycle 1: boot 8 s from power-on
  AddBoot(lines, 21, "");              // cycle 2: no timing line (timing=off, an older image)
  AddBoot(lines, 34, TscLine(7900));   // cycle 3
  AddBoot(lines, 47, TscLine(20800));  // cycle 4: the counter went on from cycle 3's
  AddBoot(lines, 60, TscLine(7700));
  const std::vector<CycleRecord> records = Track(TrackerSettings{}, lines);
  ASSERT_EQ(records.size(), 4u);  // the last countdown is still running
  ASSERT_TRUE(records[0].firmware_boot.has_value());
  EXPECT_EQ(records[0].firmware_boot->application_ms, 7800);
  EXPECT_TRUE(records[0].firmware_boot->Usable());
  EXPECT_FALSE(records[1].firmware_boot.has_value()) << "no line, no figures: not the previous boot's";
  EXPECT_EQ(records[2].firmware_boot->application_ms, 7900);
  EXPECT_TRUE(records[2].firmware_boot->flags.empty());
  EXPECT_EQ(records[3].firmware_boot->flags, (std::vector<std::string>{"longer-than-cycle", "no-restart"}));
}

// --max-boot-time holds a cycle to the firmware's figure where it has a
// usable one, else to the console's boot time, and says which.
TEST(FirmwareBootTest, TheBootTimeLimitTakesTheFirmwaresFigureWhenItIsUsable) {
  const struct {
    const char* name;
    std::string timing;  // of cycle 2, whose console boot time is 11 s
    Outcome outcome;
    std::string reason;
  } rows[] = {
      {"the firmware's figure under the limit", TscLine(9500), Outcome::kReset, ""},
      {"the firmware's figure over the limit",
       TimingLine("fpdt", "ok", 900000000, 10500000000, 10800000000, "none", 10900000000), Outcome::kSlowBoot,
       "boot took 10.800 s by the firmware's own figure (to the application), more than the 10 s allowed"},
      {"a flagged figure: the console's", TimingLine("tsc", "no-fpdt", 0, 0, 0, "ticks", 9500000000),
       Outcome::kSlowBoot, "boot took 11.000 s by the console, more than the 10 s allowed"},
      {"no figure: the console's", "", Outcome::kSlowBoot,
       "boot took 11.000 s by the console, more than the 10 s allowed"},
  };
  TrackerSettings settings;
  settings.max_boot_time = 10;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::pair<double, std::string>> lines;
    AddBoot(lines, 8, TscLine(7800));
    AddBoot(lines, 24, row.timing);  // the reset at 13, the first prompt 11 s later
    AddBoot(lines, 37, "");
    const std::vector<CycleRecord> records = Track(settings, lines);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].outcome, Outcome::kReset);
    EXPECT_DOUBLE_EQ(*records[1].boot_time, 11);
    EXPECT_EQ(records[1].outcome, row.outcome);
    EXPECT_EQ(records[1].reason, row.reason);
  }
}

TEST(FirmwareBootTest, FlaggedFiguresStayOutOfTheStatisticsAndAreCountedByReason) {
  Summary summary;
  const FirmwareBoot boots[] = {
      {"fpdt", 1, 900, 1000, {}},
      {"fpdt", 2, 950, 1100, {}},
      {"tsc", {}, {}, 1200, {}},
      {"tsc", {}, {}, 99000, {"no-restart"}},
      {"fpdt", 0, 900, 5, {"zero", "decreasing"}},
      {"tsc", {}, {}, 99000, {"no-restart", "longer-than-cycle"}},
  };
  std::uint64_t number = 0;
  for (const FirmwareBoot& boot : boots) {
    CycleRecord record;
    record.number = ++number;
    record.boot_time = 5;
    record.firmware_boot = boot;
    summary.Add(record);
  }
  summary.Add(CycleRecord{});  // a cycle without figures
  EXPECT_EQ(summary.firmware_seen, 6u);
  EXPECT_EQ(summary.firmware_flagged, 3u);
  EXPECT_EQ(summary.firmware_flags, (std::map<std::string, std::uint64_t>{
                                        {"decreasing", 1}, {"longer-than-cycle", 1}, {"no-restart", 2}, {"zero", 1}}));
  EXPECT_EQ(summary.firmware_reset_end_ms, (std::vector<double>{1, 2}));
  EXPECT_EQ(summary.firmware_loader_ms, (std::vector<double>{900, 950}));
  EXPECT_EQ(summary.firmware_application_ms, (std::vector<double>{1000, 1100, 1200}));
  EXPECT_EQ(summary.judged_by_firmware, 3u);
  EXPECT_EQ(summary.boot_times.size(), 6u) << "the console's boot times stay as they were";
}

}  // namespace
}  // namespace cycle_monitor
