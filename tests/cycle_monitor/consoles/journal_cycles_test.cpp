// A machine's journal read as cycles, on journals holding records formatted
// by the application's own code (its host build): outcomes, the machine's
// stop, torn records, boot times; and the settings `journal new` accepts.
#include "tools/cycle-monitor/consoles/journal_cycles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/journal_layout.h"
#include "app/journal_record.h"
#include "tools/cycle-monitor/journal_command.h"
#include "tools/cycle-monitor/tracking/console_scanner.h"
#include "tools/cycle-monitor/tracking/device_check.h"
#include "tools/journal/journal_writer.h"

namespace cycle_monitor {
namespace {

using namespace journal_layout;

const std::string kRun = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C";
constexpr std::uint64_t kRecords = 64;

// One record the machine writes: its boot, its mark and how the countdown ended.
struct Step {
  std::uint64_t boot;
  JournalMark mark;
  const char* end = nullptr;  // default: none for a start, timeout for a reset, esc for a stop
  UINT8 second = 0;           // the wall clock's seconds after 09:05:00
  const char* timing = "";    // the boot's timing fields, none by default
  UINT64 counter = 0;         // the CPU counter at the record
  const char* devices = "";   // the record's inventory, "dev=..." as the machine writes it
};

// A journal holding `steps` as the machine writes them, in order.
std::string JournalOf(const std::vector<Step>& steps) {
  std::string bytes = journal::NewJournal(kRun, kRecords);
  std::uint64_t resets = 0;
  std::uint64_t seq = 0;
  for (const Step& step : steps) {
    if (step.mark == JournalMark::ResetIssued) ++resets;
    const char* end = step.end                                ? step.end
                      : step.mark == JournalMark::Started     ? kEndNone
                      : step.mark == JournalMark::ResetIssued ? kEndTimeout
                                                              : kEndEsc;
    const JournalEntry entry{.seq = seq,
                             .boot = step.boot,
                             .resets = resets,
                             .mark = step.mark,
                             .end = end,
                             .read = EFI_NOT_STARTED,
                             .reset = "cold",
                             .previous = kPrevOk,
                             .torn = 0,
                             .timestampCounter = step.counter,
                             .time = {2024, 3, 7, 9, 5, step.second, 0, 0, 0, 0, 0},
                             .timing = reinterpret_cast<const CHAR8*>(step.timing),
                             .devices = step.devices};
    JournalBlock block;
    FormatJournalRecord(block, kRun.c_str(), entry);
    bytes.replace((seq % kRecords + 1) * kRecordBytes, kRecordBytes, reinterpret_cast<const char*>(block),
                  kRecordBytes);
    ++seq;
  }
  return bytes;
}

JournalRun RunOf(const std::string& bytes, std::optional<std::uint64_t> cycles = std::nullopt) {
  journal::Contents contents;
  std::string error;
  EXPECT_TRUE(journal::ParseJournal(bytes, contents, error)) << error;
  return ReadJournalRun(contents, cycles);
}

std::vector<std::string> Outcomes(const JournalRun& run) {
  std::vector<std::string> names;
  for (const CycleRecord& cycle : run.cycles) names.emplace_back(OutcomeName(cycle.outcome));
  return names;
}

constexpr auto S = JournalMark::Started;
constexpr auto R = JournalMark::ResetIssued;
constexpr auto X = JournalMark::Stopped;

TEST(JournalCyclesTest, EachBootIsACycleEndedByItsMark) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::optional<std::uint64_t> cycles_setting;
    std::vector<std::string> outcomes;
    std::optional<std::uint64_t> machine_stop;
    std::optional<std::uint64_t> unfinished;
    std::size_t disagreements;
  };
  const Case cases[] = {
      {"cycles=3 run to its stop",
       {{1, S}, {1, R}, {2, S}, {2, R}, {3, S}, {3, R}, {4, X, kEndCycles}},
       3,
       {"reset", "reset", "reset"},
       3,
       std::nullopt,
       0},
      {"a boot cut short before its mark",
       {{1, S}, {1, R}, {2, S}, {3, S}, {3, R}},
       std::nullopt,
       {"reset", "unexpected-reset", "reset"},
       std::nullopt,
       std::nullopt,
       0},
      {"the newest boot still counting down is not counted",
       {{1, S}, {1, R}, {2, S}},
       std::nullopt,
       {"reset"},
       std::nullopt,
       2,
       0},
      {"stopped by ESC",
       {{1, S}, {1, R}, {2, S}, {2, X}},
       std::nullopt,
       {"reset", "stopped"},
       std::nullopt,
       std::nullopt,
       0},
      {"cycles=5 asked, the journal ends after 2",
       {{1, S}, {1, R}, {2, S}, {2, R}},
       5,
       {"reset", "reset"},
       std::nullopt,
       std::nullopt,
       1},
      {"the machine stopped after 2 of cycles=3",
       {{1, S}, {1, R}, {2, S}, {2, R}, {3, X, kEndCycles}},
       3,
       {"reset", "reset"},
       2,
       std::nullopt,
       1},
  };
  for (const Case& c : cases) {
    const JournalRun run = RunOf(JournalOf(c.steps), c.cycles_setting);
    EXPECT_EQ(Outcomes(run), c.outcomes) << c.what;
    EXPECT_EQ(run.machine_stopped_after, c.machine_stop) << c.what;
    EXPECT_EQ(run.unfinished_cycle, c.unfinished) << c.what;
    EXPECT_EQ(run.disagreements.size(), c.disagreements) << c.what;
    for (const CycleRecord& cycle : run.cycles) {
      EXPECT_EQ(cycle.reason.empty(), cycle.outcome == Outcome::kReset || cycle.outcome == Outcome::kStopped)
          << c.what << ": cycle " << cycle.number;
    }
  }
}

// Each cycle carries its started record's inventory, which the device check
// then holds to the first boot's; an older record without one gives none.
TEST(JournalCyclesTest, EachCycleHasItsBootsDevices) {
  const char* with_stick = "dev=blk:3/0A1B2C3D,pci:9/11111111,usb:1/5E0C11A2,net:1/22222222,gop:1/33333333";
  const char* without = "dev=blk:2/0A1B0000,pci:9/11111111,usb:0/00000000,net:1/22222222,gop:1/33333333";
  std::vector<Step> steps;
  const char* devices[] = {with_stick, with_stick, without, with_stick, ""};
  for (std::uint64_t boot = 1; boot <= 5; ++boot) {
    steps.push_back({.boot = boot,
                     .mark = JournalMark::Started,
                     .second = static_cast<UINT8>(boot * 10),
                     .devices = devices[boot - 1]});
    steps.push_back({boot, JournalMark::ResetIssued, nullptr, static_cast<UINT8>(boot * 10 + 6)});
  }
  JournalRun run = RunOf(JournalOf(steps));
  ASSERT_EQ(run.cycles.size(), 5u);
  DeviceCheck check;
  std::vector<std::string> outcomes;
  for (CycleRecord& cycle : run.cycles) {
    EXPECT_EQ(cycle.devices.has_value(), cycle.number != 5) << cycle.number;
    check.Check(cycle);
    outcomes.emplace_back(OutcomeName(cycle.outcome));
  }
  EXPECT_EQ(outcomes, (std::vector<std::string>{"reset", "reset", "device-change", "reset", "device-change"}));
  EXPECT_EQ(run.cycles[2].reason,
            "devices differ from the baseline (cycle 1): blk 3 -> 2 handles, hash 0A1B2C3D -> 0A1B0000; usb 1 -> 0 "
            "handles, hash 5E0C11A2 -> 00000000");
}

TEST(JournalCyclesTest, ATornRecordIsReportedAndNeverRead) {
  std::string bytes = JournalOf({{1, S, nullptr, 0}, {1, R, nullptr, 6}, {2, S, nullptr, 20}, {2, R, nullptr, 26}});
  // Boot 2's reset mark (seq 3, slot 3) cut short: half of it written.
  bytes[4 * kRecordBytes + 100] ^= 0x01;
  const JournalRun run = RunOf(bytes);
  ASSERT_FALSE(run.disagreements.empty());
  EXPECT_NE(run.disagreements[0].find("slot 3 is torn"), std::string::npos) << run.disagreements[0];
  // Boot 2 counts as still running: its mark is not taken from the torn slot.
  EXPECT_EQ(Outcomes(run), std::vector<std::string>{"reset"});
  EXPECT_EQ(run.unfinished_cycle, 2u);
}

TEST(JournalCyclesTest, ACycleRunsFromItsStartToTheNextAndHasNoBootTime) {
  const JournalRun run = RunOf(JournalOf({{1, S, nullptr, 1},
                                          {1, R, nullptr, 7},
                                          {2, S, nullptr, 11},
                                          {2, R, nullptr, 17},
                                          {3, S, nullptr, 30},
                                          {3, R, nullptr, 36}}));
  ASSERT_EQ(run.cycles.size(), 3u);
  // The records' times are the application's start: no reset time to measure from.
  for (const CycleRecord& cycle : run.cycles) EXPECT_FALSE(cycle.boot_time) << cycle.number;
  EXPECT_EQ(run.cycles[0].began_at, 0.0);
  EXPECT_EQ(run.cycles[1].began_at, 10.0);
  EXPECT_EQ(run.cycles[1].ended_at, 29.0);
  EXPECT_EQ(run.cycles[2].ended_at, 29.0);
  EXPECT_EQ(run.started_at, "2024-03-07T09:05:01Z");
}

// Each boot's figures come from its started record: the FPDT's where the
// machine found it, else its counter's time since reset; flagged as the
// machine flagged them, and where its previous boot's reset mark shows them
// longer than the cycle or the counter not restarted.
TEST(JournalCyclesTest, EachCycleHasItsBootsFirmwareFigures) {
  constexpr const char* kFpdt =
      "fpdt=ok reset-end=2000000 load-image=900000000 start-image=1100000000 flags=none "
      "tsc-hz=1000000000";
  constexpr const char* kTsc = "fpdt=no-fpdt reset-end=0 load-image=0 start-image=0 flags=none tsc-hz=1000000000";
  constexpr const char* kNoHz = "fpdt=no-fpdt reset-end=0 load-image=0 start-image=0 flags=no-hz tsc-hz=0";
  const std::vector<Step> steps = {
      {1, JournalMark::Started, nullptr, 0, kFpdt, 1200000000},
      {1, JournalMark::ResetIssued, nullptr, 6, kFpdt, 7000000000},
      {2, JournalMark::Started, nullptr, 10, kTsc, 3000000000},  // restarted: 3 s since the reset
      {2, JournalMark::ResetIssued, nullptr, 16, kTsc, 9000000000},
      {3, JournalMark::Started, nullptr, 20, kTsc, 13000000000},  // went on from boot 2's
      {3, JournalMark::ResetIssued, nullptr, 26, kTsc, 19000000000},
      {4, JournalMark::Started, nullptr, 30, kNoHz, 0},
      {4, JournalMark::ResetIssued, nullptr, 36, kNoHz, 0},
      {5, JournalMark::Started, nullptr, 40},  // an image that kept no figures
      {5, JournalMark::ResetIssued, nullptr, 46},
      {6, JournalMark::Started, nullptr, 50},
  };
  const JournalRun run = RunOf(JournalOf(steps));
  ASSERT_EQ(run.cycles.size(), 5u);
  const FirmwareBoot expected[] = {
      {"fpdt", 2, 900, 1100, {}},
      {"tsc", {}, {}, 3000, {}},
      {"tsc", {}, {}, 13000, {"longer-than-cycle", "no-restart"}},
      {"tsc", {}, {}, {}, {"no-hz"}},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE("cycle " + std::to_string(i + 1));
    ASSERT_TRUE(run.cycles[i].firmware_boot.has_value());
    EXPECT_EQ(*run.cycles[i].firmware_boot, expected[i]);
  }
  EXPECT_FALSE(run.cycles[4].firmware_boot.has_value());
}

TEST(JournalCyclesTest, RecordTimesAndTheCyclesSetting) {
  EXPECT_EQ(RecordSeconds("03/07/2024  09:05:33"), 1709802333);
  for (const char* bad : {"00/00/0000  00:00:00", "02/31/2024  00:00:00", "03/07/2024  24:00:00", "", "x"}) {
    EXPECT_FALSE(RecordSeconds(bad)) << bad;
  }
  EXPECT_EQ(CyclesSetting("journal=on\ncycles=5\n"), 5u);
  EXPECT_EQ(CyclesSetting("  cycles=7 \r\n# cycles=9\n"), 7u);
  EXPECT_FALSE(CyclesSetting("cycles=0\ncycles=x\n"));
}

TEST(MachineStopLineTest, TheApplicationsLineOnly) {
  EXPECT_EQ(ParseMachineStop("reboot-stress: stopped after 5 cycles (cycles=5)"), 5u);
  EXPECT_EQ(ParseMachineStop("noise reboot-stress: stopped after 12 cycles (cycles=10)"), 12u);
  for (const char* other : {"reboot-stress: stopped after cycles (cycles=5)", "reboot-stress: stopped after 5 cycles",
                            "stopped after 5 cycles (cycles=5)", "reboot-stress: stopped after 5x cycles (cycles=5)",
                            "reboot-stress: stopped after 99999999999999999999999 cycles (cycles=5)"}) {
    EXPECT_FALSE(ParseMachineStop(other)) << other;
  }
}

TEST(JournalSettingsTest, OnlyWhatTheApplicationTakes) {
  for (const char* good : {"reset=warm", "reset=cold", "timing=on", "devices=off", "cycles=1000000000"}) {
    EXPECT_FALSE(CheckSetting(good)) << good;
  }
  for (const char* bad :
       {"reset=hot", "cycles=0", "cycles=1000000001", "cycles=-1", "timing=yes", "name=x", "reset", "=on"}) {
    EXPECT_TRUE(CheckSetting(bad)) << bad;
  }
  EXPECT_EQ(SettingsFileText(std::nullopt, 5, {"reset=warm"}),
            "# Written by cycle-monitor journal new\njournal=on\ncycles=5\nreset=warm\n");
}

}  // namespace
}  // namespace cycle_monitor
