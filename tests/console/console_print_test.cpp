// Console print on the scripted fake firmware: what reaches the console, what
// is allocated and released, and the count returned.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_print.h"
#include "firmware/firmware_references.h"
#include "tests/fake_firmware/fake_firmware.h"

namespace {

using namespace fake_firmware;

// With one digit for the seconds the text is 43 characters, and its line feed goes out as two,
// "\r\n": 45 in all.
const CHAR16 kPrompt[] = u"Press ESC in %d second to terminal stress...\n";

// Gathers three argument slots into a list, as a variadic caller would.
UINTN EFIAPI PrintWithArguments(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console, const CHAR16* format, ...) {
  VA_LIST arguments;
  VA_START(arguments, format);
  const UINTN shown = ConsolePrintArgs(format, console, arguments);
  VA_END(arguments);
  return shown;
}

// Saves the firmware references before each test and afterwards fails it for any fault the fake
// recorded or any block still allocated. Tests built on it, the table's rows included, therefore
// need not check for leaks themselves.
class ConsolePrintTest : public ::testing::Test {
 protected:
  void SetUp() override { firmware.InstallReferences(); }
  void TearDown() override {
    EXPECT_EQ(firmware.faults(), std::vector<std::string>{});
    EXPECT_EQ(firmware.LiveBlocks(), 0u) << "a print buffer was not released";
  }

  FakeFirmware firmware;
};

// The buffer is 642 bytes: 320 characters and a terminator at 2 bytes each, 321 * 2. Free(1) names
// the first block allocated.
TEST_F(ConsolePrintTest, PromptIsFortyFiveCharactersInOneOutputString) {
  EXPECT_EQ(ConsolePrint(kPrompt, 5ULL), 45u);
  EXPECT_EQ(firmware.calls(), (std::vector<FirmwareCall>{
                                  Allocate(642, EfiBootServicesData),
                                  Print(u"Press ESC in 5 second to terminal stress...\r\n"),
                                  Free(1),
                              }));
}

// The second call still allocates its buffer and releases it as block 2, but has no console to
// print on and returns 0. A console pointer kept from the first call would show up here as a
// second Print.
TEST_F(ConsolePrintTest, ReadsTheConsoleAnewAtEveryCall) {
  EXPECT_EQ(ConsolePrint(u"first\n"), 7u);
  firmware.RemoveConsole();
  EXPECT_EQ(ConsolePrint(u"second\n"), 0u);
  EXPECT_EQ(firmware.calls(), (std::vector<FirmwareCall>{
                                  Allocate(642),
                                  Print(u"first\r\n"),
                                  Free(1),
                                  Allocate(642),
                                  Free(2),
                              }));
}

// The 22 are 2 + 12 + 4 + 1 characters of values and 3 bars; without a line feed no carriage
// return is added. The values differ in kind and width, so a slot read wrongly changes the text.
TEST_F(ConsolePrintTest, EveryArgumentSlotReachesTheEngine) {
  EXPECT_EQ(ConsolePrint(u"%d|%lx|%s|%c", -7, 0x123456789ABCULL, u"text", static_cast<UINTN>(u'Z')), 22u);
  EXPECT_EQ(firmware.calls(), (std::vector<FirmwareCall>{
                                  Allocate(642),
                                  Print(u"-7|123456789ABC|text|Z"),
                                  Free(1),
                              }));
}

// The fake's own check: a call that does not see the saved references is a fault.
TEST(FakeFirmwareTest, ReportsCallsMadeBeforeTheReferencesAreSaved) {
  // Has its own fake rather than the fixture, whose TearDown would fail on the faults provoked
  // here.
  FakeFirmware firmware;
  firmware.InstallReferences();
  SavedImageHandle = nullptr;
  EXPECT_EQ(ConsolePrint(u"x"), 1u);
  // A print that succeeds makes three firmware calls: allocate, output and release. The faults do
  // not stop it, as the count of 1 shows.
  ASSERT_EQ(firmware.faults().size(), 3u);
  EXPECT_EQ(firmware.faults()[0], "AllocatePool called before the firmware references were saved");
}

std::u16string Repeat(char16_t unit, size_t count) { return std::u16string(count, unit); }

// One row of the table below. The defaults describe firmware where everything works, so a row
// names only what differs; designated initializers must keep the order of these members.
struct PrintCase {
  const char* name;
  std::u16string format;
  // Three argument slots, always passed; a format reads what it needs.
  UINT64 arguments[3] = {};
  // Failure switches of the fake for this row.
  EFI_STATUS allocateStatus = EFI_SUCCESS;
  EFI_STATUS outputStatus = EFI_SUCCESS;
  EFI_STATUS freeStatus = EFI_SUCCESS;
  bool noConsole = false;
  // Counts the characters handed to the console, with the carriage return added before a line
  // feed; 0 when nothing was shown.
  UINTN expectedResult;
  std::vector<FirmwareCall> expectedCalls;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in PrintCase's namespace;
// a failure then shows the row's name instead of its bytes.
void PrintTo(const PrintCase& row, std::ostream* out) { *out << row.name; }

// Inherits the fixture's SetUp and TearDown, so each row is also checked for faults and unreleased
// buffers.
class ConsolePrintCaseTest : public ConsolePrintTest, public ::testing::WithParamInterface<PrintCase> {};

TEST_P(ConsolePrintCaseTest, ShowsTheTextAndReleasesTheBuffer) {
  const PrintCase& row = GetParam();
  firmware.allocateStatus = row.allocateStatus;
  firmware.outputStatus = row.outputStatus;
  firmware.freeStatus = row.freeStatus;
  // Has to come before the call below, which reads ConOut from the table as an argument.
  if (row.noConsole) firmware.RemoveConsole();

  EXPECT_EQ(PrintWithArguments(firmware.table()->ConOut, row.format.c_str(), row.arguments[0], row.arguments[1],
                               row.arguments[2]),
            row.expectedResult);
  EXPECT_EQ(firmware.calls(), row.expectedCalls);
}

// The limit is 320 characters after expansion: 318 x's leave room for only "42" of 4217, and 319
// leave room for the "\r" of a line end but not its "\n". A UEFI warning is not an error, so
// output or allocation that ends in one counts as done. Strings travel as pointers in 64-bit
// slots; they are literals, so they outlive the table.
const PrintCase kPrintCases[] = {
    {.name = "Arguments",
     .format = u"%d-%x-%s\n",
     .arguments = {42, 0xBEEF, reinterpret_cast<UINT64>(u"ok")},
     .expectedResult = 12,
     .expectedCalls = {Allocate(642), Print(u"42-BEEF-ok\r\n"), Free(1)}},
    {.name = "EmptyFormatShowsNothing", .format = u"", .expectedResult = 0, .expectedCalls = {Allocate(642), Free(1)}},
    {.name = "EmptyExpansionShowsNothing",
     .format = u"%s",
     .arguments = {reinterpret_cast<UINT64>(u"")},
     .expectedResult = 0,
     .expectedCalls = {Allocate(642), Free(1)}},
    {.name = "Exactly320CharactersShownWhole",
     .format = Repeat(u'x', 320),
     .expectedResult = 320,
     .expectedCalls = {Allocate(642), Print(Repeat(u'x', 320)), Free(1)}},
    {.name = "The321stCharacterIsLost",
     .format = Repeat(u'x', 320) + u"y",
     .expectedResult = 320,
     .expectedCalls = {Allocate(642), Print(Repeat(u'x', 320)), Free(1)}},
    {.name = "ExpansionCutAt320",
     .format = Repeat(u'x', 318) + u"%d",
     .arguments = {4217},
     .expectedResult = 320,
     .expectedCalls = {Allocate(642), Print(Repeat(u'x', 318) + u"42"), Free(1)}},
    {.name = "LineFeedOfALineEndAt320IsLost",
     .format = Repeat(u'x', 319) + u"\n",
     .expectedResult = 320,
     .expectedCalls = {Allocate(642), Print(Repeat(u'x', 319) + u"\r"), Free(1)}},
    {.name = "OutputStringErrorReportsZero",
     .format = u"shown?",
     .outputStatus = EFI_DEVICE_ERROR,
     .expectedResult = 0,
     .expectedCalls = {Allocate(642), Print(u"shown?"), Free(1)}},
    {.name = "OutputStringWarningCountsAsShown",
     .format = u"\x2603",
     .outputStatus = EFI_WARN_UNKNOWN_GLYPH,
     .expectedResult = 1,
     .expectedCalls = {Allocate(642), Print(u"\x2603"), Free(1)}},
    {.name = "AllocationFailureReleasesNothing",
     .format = u"lost",
     .allocateStatus = EFI_OUT_OF_RESOURCES,
     .expectedResult = 0,
     .expectedCalls = {Allocate(642)}},
    {.name = "AllocationWarningCountsAsSuccess",
     .format = u"kept",
     .allocateStatus = EFI_WARN_STALE_DATA,
     .expectedResult = 4,
     .expectedCalls = {Allocate(642), Print(u"kept"), Free(1)}},
    {.name = "NullConsoleReportsZeroAndReleases",
     .format = u"nowhere",
     .noConsole = true,
     .expectedResult = 0,
     .expectedCalls = {Allocate(642), Free(1)}},
    {.name = "FreePoolErrorIsIgnored",
     .format = u"done",
     .freeStatus = EFI_INVALID_PARAMETER,
     .expectedResult = 4,
     .expectedCalls = {Allocate(642), Print(u"done"), Free(1)}},
};

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Rows, ConsolePrintCaseTest, ::testing::ValuesIn(kPrintCases),
                         [](const ::testing::TestParamInfo<PrintCase>& info) { return info.param.name; });

}  // namespace
