// Scripted runs of the entry point on the fake firmware, each checked against
// the full sequence of firmware calls and how the run ended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/countdown_contract.h"
#include "app/reboot_stress.h"
#include "firmware/firmware_references.h"
#include "tests/countdown_prompt.h"
#include "tests/fake_firmware/fake_firmware.h"

namespace {

using namespace fake_firmware;
using countdown_test::WidePromptLine;

constexpr EFI_INPUT_KEY kEsc = {countdown::kEscScanCode, 0};
constexpr EFI_INPUT_KEY kLetterA = {SCAN_NULL, u'a'};
// Carries the Esc scan code and a character at once. The rows expect it to count as an ordinary
// key, so both halves of the key have to match before the countdown stops.
constexpr EFI_INPUT_KEY kEscScanWithCharacter = {countdown::kEscScanCode, u'a'};
// The counterpart: the escape byte arrives as the character, with no scan code. It too is expected
// to lead to the reset and not to a stop.
constexpr EFI_INPUT_KEY kEscapeCharacter = {SCAN_NULL, countdown::kEscByte};

constexpr ScriptedKeystroke kNothing = {EFI_NOT_READY, {SCAN_NULL, 0}};
constexpr ScriptedKeystroke Pressed(EFI_INPUT_KEY key) { return {EFI_SUCCESS, key}; }

// How every print of a run goes.
enum class Printing { Shown, NoPool, OutputFails, NoConsole };

// The calls of `passes` countdown passes, from the first prompt down.
std::vector<FirmwareCall> Passes(int passes, Printing printing = Printing::Shown) {
  std::vector<FirmwareCall> calls;
  // Passes count from 1 because the number serves twice: it sets the seconds in the prompt and
  // names the block that is freed.
  for (int pass = 1; pass <= passes; ++pass) {
    // The allocation is expected however the printing goes: a refused one is still a recorded
    // call, and without a console the text is still allocated.
    calls.push_back(Allocate(642));
    if (printing == Printing::Shown || printing == Printing::OutputFails) {
      // Pass 1 shows kFirstPromptSeconds and each later pass one second less. A failing
      // OutputString is still a recorded print, so OutputFails expects the same calls as Shown.
      calls.push_back(Print(WidePromptLine(countdown::kFirstPromptSeconds + 1 - pass)));
    }
    // One block is allocated per pass, so pass 3 frees block 3. When the pool refuses, there is no
    // block and a free here would be a fault; without a console the block exists and must still go
    // back.
    if (printing != Printing::NoPool) calls.push_back(Free(pass));
    // The stall comes before the read, so even a key that was waiting before the start is seen
    // only after one whole pass.
    calls.push_back(Stall(countdown::kPassMicroseconds));
    calls.push_back(Read());
  }
  return calls;
}

std::vector<FirmwareCall> PassesThenReset(int passes, Printing printing = Printing::Shown) {
  std::vector<FirmwareCall> calls = Passes(passes, printing);
  // The reset is the last call expected, so an entry that went on to print or read after it would
  // fail the comparison.
  calls.push_back(Reset(EfiResetCold, EFI_SUCCESS, 0, nullptr));
  return calls;
}

constexpr EntryOutcome kStopped = {.returned = true, .status = EFI_SUCCESS};
// The status is a filler here: the test compares it only for a run that returned.
constexpr EntryOutcome kPlatformReset = {.returned = false, .status = EFI_SUCCESS};
constexpr EntryOutcome ResetCameBack(EFI_STATUS lastKeyStatus) { return {.returned = true, .status = lastKeyStatus}; }

// One run: what the firmware is told to do and what must come of it. The defaults describe
// firmware on which everything works, so a row names just what departs from that. Each read takes
// the next keystroke; once the script is used up, a read reports EFI_NOT_READY, as the row
// ResetReturnsAfterNoKey shows by its expected status.
struct CountdownCase {
  const char* name;
  std::vector<ScriptedKeystroke> keystrokes;
  Printing printing = Printing::Shown;
  // Returned by the stalls of the run. The rows that set it expect the same calls as a run whose
  // stalls succeed, so a failed stall must neither end nor shorten the countdown.
  EFI_STATUS stallStatus = EFI_SUCCESS;
  // When true, the reset call comes back to the entry, which then has to return a status of its
  // own; otherwise the run ends inside the reset.
  bool resetReturns = false;
  std::vector<FirmwareCall> expectedCalls;
  EntryOutcome expectedOutcome;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CountdownCase. Without it a failing row would be shown as raw bytes.
void PrintTo(const CountdownCase& row, std::ostream* out) { *out << row.name; }

class CountdownTest : public ::testing::TestWithParam<CountdownCase> {};

TEST_P(CountdownTest, RunsTheScriptedCountdown) {
  const CountdownCase& row = GetParam();
  // Each row gets new fake firmware, and everything is scripted before the entry runs, since the
  // first pass already allocates, prints, stalls and reads.
  FakeFirmware firmware;
  firmware.ScriptKeystrokes(row.keystrokes);
  firmware.stallStatus = row.stallStatus;
  firmware.resetReturns = row.resetReturns;
  switch (row.printing) {
    case Printing::Shown: break;
    case Printing::NoPool: firmware.allocateStatus = EFI_OUT_OF_RESOURCES; break;
    case Printing::OutputFails: firmware.outputStatus = EFI_DEVICE_ERROR; break;
    // The other two cases make a service fail with a status; this one takes the console away, so
    // the entry has no output to call at all.
    case Printing::NoConsole: firmware.RemoveConsole(); break;
  }

  const EntryOutcome outcome = firmware.RunEntry(&RebootStressEntry);

  // The whole sequence is compared in order, so an extra, missing or swapped call fails the row
  // even when the outcome is right.
  EXPECT_EQ(firmware.calls(), row.expectedCalls);
  EXPECT_EQ(outcome.returned, row.expectedOutcome.returned);
  // After a platform reset there is no returned status to judge.
  if (row.expectedOutcome.returned) EXPECT_EQ(outcome.status, row.expectedOutcome.status);
  // Covers "the references are saved before any firmware call": every fake
  // service checks them on entry.
  EXPECT_EQ(firmware.faults(), std::vector<std::string>{});
  // Holds for runs that end in the reset as well: each prompt's block must be freed within its own
  // pass and not left for the end.
  EXPECT_EQ(firmware.LiveBlocks(), 0u);
  // The saved references are globals, so they can still be inspected after the entry has gone,
  // however the run ended.
  EXPECT_EQ(SavedImageHandle, FakeFirmware::ImageHandle());
  EXPECT_EQ(SavedSystemTable, firmware.table());
  EXPECT_EQ(SavedBootServices, firmware.table()->BootServices);
  EXPECT_EQ(SavedRuntimeServices, firmware.table()->RuntimeServices);
}

// clang-format off: one case to a block, keystrokes as a row
const CountdownCase kCountdownCases[] = {
    {.name = "NoKeyResetsAfterTheLastPass",
     .expectedCalls = PassesThenReset(countdown::kPasses),
     .expectedOutcome = kPlatformReset},
    {.name = "EscPendingBeforeStartStopsAfterOnePass",
     .keystrokes = {Pressed(kEsc)},
     .expectedCalls = Passes(1),
     .expectedOutcome = kStopped},
    {.name = "EscInTheThirdPass",
     .keystrokes = {kNothing, kNothing, Pressed(kEsc)},
     .expectedCalls = Passes(3),
     .expectedOutcome = kStopped},
    {.name = "EscInTheFifthPass",
     .keystrokes = {kNothing, kNothing, kNothing, kNothing, Pressed(kEsc)},
     .expectedCalls = Passes(5),
     .expectedOutcome = kStopped},
    {.name = "EscAfterTheFifthPassIsNeverRead",
     .keystrokes = {kNothing, kNothing, kNothing, kNothing, kNothing, Pressed(kEsc)},
     .expectedCalls = PassesThenReset(5),
     .expectedOutcome = kPlatformReset},
    {.name = "PrintableKeyResetsAtOnce",
     .keystrokes = {Pressed(kLetterA)},
     .expectedCalls = PassesThenReset(1),
     .expectedOutcome = kPlatformReset},
    {.name = "OnlyOneKeyReadPerPass",
     .keystrokes = {kNothing, Pressed(kLetterA), Pressed(kEsc)},
     .expectedCalls = PassesThenReset(2),
     .expectedOutcome = kPlatformReset},
    {.name = "EscScanCodeWithACharacterIsNotEsc",
     .keystrokes = {Pressed(kEscScanWithCharacter)},
     .expectedCalls = PassesThenReset(1),
     .expectedOutcome = kPlatformReset},
    {.name = "EscapeCharacterWithoutScanCodeIsNotEsc",
     .keystrokes = {kNothing, kNothing, kNothing, Pressed(kEscapeCharacter)},
     .expectedCalls = PassesThenReset(4),
     .expectedOutcome = kPlatformReset},
    {.name = "WarningWithEscInTheKeyResets",
     .keystrokes = {{EFI_WARN_STALE_DATA, kEsc}},
     .expectedCalls = PassesThenReset(1),
     .expectedOutcome = kPlatformReset},
    {.name = "WarningWithAnotherKeyResets",
     .keystrokes = {kNothing, {EFI_WARN_UNKNOWN_GLYPH, kLetterA}},
     .expectedCalls = PassesThenReset(2),
     .expectedOutcome = kPlatformReset},
    {.name = "ReadErrorsKeepCountingDownWhateverTheKey",
     .keystrokes = {{EFI_DEVICE_ERROR, kEsc},
                    {EFI_DEVICE_ERROR, kEsc},
                    {EFI_DEVICE_ERROR, kEsc},
                    {EFI_UNSUPPORTED, kEsc},
                    {EFI_DEVICE_ERROR, kEsc}},
     .expectedCalls = PassesThenReset(5),
     .expectedOutcome = kPlatformReset},
    {.name = "EscAfterAReadError",
     .keystrokes = {{EFI_DEVICE_ERROR, kLetterA}, Pressed(kEsc)},
     .expectedCalls = Passes(2),
     .expectedOutcome = kStopped},

    // Should the reset come back, the entry returns the status of the last read.
    {.name = "ResetReturnsAfterNoKey",
     .resetReturns = true,
     .expectedCalls = PassesThenReset(countdown::kPasses),
     .expectedOutcome = ResetCameBack(EFI_NOT_READY)},
    {.name = "ResetReturnsAfterAnotherKey",
     .keystrokes = {kNothing, kNothing, Pressed(kLetterA)},
     .resetReturns = true,
     .expectedCalls = PassesThenReset(3),
     .expectedOutcome = ResetCameBack(EFI_SUCCESS)},
    {.name = "ResetReturnsAfterAWarning",
     .keystrokes = {{EFI_WARN_STALE_DATA, kEsc}},
     .resetReturns = true,
     .expectedCalls = PassesThenReset(1),
     .expectedOutcome = ResetCameBack(EFI_WARN_STALE_DATA)},
    {.name = "ResetReturnsAfterReadErrors",
     .keystrokes = {{EFI_DEVICE_ERROR, kEsc},
                    {EFI_DEVICE_ERROR, kEsc},
                    {EFI_DEVICE_ERROR, kEsc},
                    {EFI_DEVICE_ERROR, kEsc},
                    {EFI_DEVICE_ERROR, kEsc}},
     .resetReturns = true,
     .expectedCalls = PassesThenReset(5),
     .expectedOutcome = ResetCameBack(EFI_DEVICE_ERROR)},
    {.name = "ResetReturnsNotAfterEsc",
     .keystrokes = {Pressed(kEsc)},
     .resetReturns = true,
     .expectedCalls = Passes(1),
     .expectedOutcome = kStopped},

    // Failed prints change nothing but the prompt.
    {.name = "NoPoolMemoryOnEveryPrint",
     .printing = Printing::NoPool,
     .expectedCalls = PassesThenReset(countdown::kPasses, Printing::NoPool),
     .expectedOutcome = kPlatformReset},
    {.name = "NoPoolMemoryEscStillStops",
     .keystrokes = {kNothing, Pressed(kEsc)},
     .printing = Printing::NoPool,
     .expectedCalls = Passes(2, Printing::NoPool),
     .expectedOutcome = kStopped},
    {.name = "OutputStringFailsOnEveryPrint",
     .printing = Printing::OutputFails,
     .expectedCalls = PassesThenReset(countdown::kPasses, Printing::OutputFails),
     .expectedOutcome = kPlatformReset},
    {.name = "NoConsoleOut",
     .keystrokes = {kNothing, kNothing, kNothing, Pressed(kEsc)},
     .printing = Printing::NoConsole,
     .expectedCalls = Passes(4, Printing::NoConsole),
     .expectedOutcome = kStopped},
    {.name = "NoConsoleOutNoKey",
     .printing = Printing::NoConsole,
     .expectedCalls = PassesThenReset(countdown::kPasses, Printing::NoConsole),
     .expectedOutcome = kPlatformReset},

    {.name = "StallFailsNoKey",
     .stallStatus = EFI_DEVICE_ERROR,
     .expectedCalls = PassesThenReset(countdown::kPasses),
     .expectedOutcome = kPlatformReset},
    {.name = "StallFailsEscStillStops",
     .keystrokes = {kNothing, kNothing, Pressed(kEsc)},
     .stallStatus = EFI_UNSUPPORTED,
     .expectedCalls = Passes(3),
     .expectedOutcome = kStopped},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rows, CountdownTest, ::testing::ValuesIn(kCountdownCases),
                         [](const ::testing::TestParamInfo<CountdownCase>& info) { return info.param.name; });

}  // namespace
