// Settings from the load options and the settings file, run through the entry
// point on the fake firmware: a table of texts, good and bad, each checked by
// the lines it adds to the console and the reset it leads to.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/reboot_stress.h"
#include "tests/app/journal_fixture.h"

namespace {

using namespace fake_firmware;
using journal_test::JournalFixture;
using journal_test::kJournalPath;
using journal_test::kSettingsPath;

// Boots the application on the fake firmware with a chosen set of load options and settings file,
// then compares its console lines and its last firmware call with what those inputs should cause.
// The table rows share one parameterized test and differ in text alone; the fixture tests after
// them cover setups a row cannot express, such as raw option bytes, image paths, read failures and
// a missing file system. Inputs are staged on the fixture's firmware before Boot(), since the
// application reads them during that run. Some tests boot twice on the same firmware, so files
// added for the first run are still there in the second.
struct SettingsCase {
  const char* name;
  // No value and an empty value are different cases: without a value the setter is not called at
  // all, while u"" hands the firmware an empty text. The rows NoSettings and EmptyOptions cover
  // both.
  std::optional<std::u16string> loadOptions;
  // The text is stored byte for byte, so a row controls its line ends and length.
  // FileLongerThanItsLimit holds 11 + 1100 = 1111 bytes, over the limit of 1024, and expects a
  // cold reset: the good first line of an overlong file is not applied either.
  std::optional<std::string> settingsFile;
  // Exact texts in order; an empty list demands silence. In LongWordIsCutInTheLine the word has 6
  // + 60 = 66 characters and the line shows the first 6 + 34 = 40, then "...".
  std::vector<std::string> expectedLines;  // beside the countdown's prompts
  // Cold is also what the application does without settings, so a row that leaves this out can
  // show that a setting was dropped: "reset = warm" with spaces in the file must not give a warm
  // reset. Rows that pair a bad word with reset=warm show the opposite, that one bad word does not
  // stop the words after it.
  EFI_RESET_TYPE expectedReset = EfiResetCold;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SettingsCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const SettingsCase& row, std::ostream* out) { *out << row.name; }

// The fixture already brings in ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class SettingsTest : public JournalFixture, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsTest, AppliesTheSettingsOrReportsThem) {
  const SettingsCase& row = GetParam();
  if (row.loadOptions) firmware.SetLoadOptions(*row.loadOptions);
  if (row.settingsFile) firmware.AddFile(kSettingsPath, *row.settingsFile);
  // A journal has to exist for the last comparison to mean something: a run that wrote to it
  // unasked would change these bytes.
  MakeJournal(8);
  const std::string journalBefore = firmware.FileBytes(kJournalPath);

  const EntryOutcome outcome = Boot();

  // The run must end in the reset call, not by coming back from the entry point.
  EXPECT_FALSE(outcome.returned);
  EXPECT_EQ(OwnLines(), row.expectedLines);
  EXPECT_EQ(Prompts(), 5u) << "the countdown runs whole whatever the settings say";
  // Must be an ASSERT: back() on an empty vector is undefined, so the test has to stop here if
  // nothing was called.
  ASSERT_FALSE(firmware.calls().empty());
  // Looking at the last call also shows that nothing was asked of the firmware after the reset.
  EXPECT_EQ(firmware.calls().back(), Reset(row.expectedReset, EFI_SUCCESS, 0, nullptr));
  // None of these rows asks for the journal: it stays as the host made it.
  EXPECT_EQ(firmware.FileBytes(kJournalPath), journalBefore);
  ExpectNoFirmwareMisuse();
}

// Has to stand before the table, which builds its expected lines from it: namespace-scope objects
// of one source file are initialized in the order of their definitions.
const std::string kLine = "reboot-stress: ";

// clang-format off: one case a row
const SettingsCase kSettingsCases[] = {
    {.name = "NoSettings"},
    {.name = "OptionsWithOnlyTheImageName", .loadOptions = u"\\EFI\\BOOT\\BOOTX64.EFI"},
    {.name = "EmptyOptions", .loadOptions = u""},
    {.name = "WarmFromOptionsAfterTheImageName",
     .loadOptions = u"reboot-stress.efi reset=warm",
     .expectedReset = EfiResetWarm},
    {.name = "WarmFromOptionsAlone", .loadOptions = u"reset=warm", .expectedReset = EfiResetWarm},
    {.name = "SpacesBetweenWords", .loadOptions = u"  reboot-stress.efi   reset=warm  ", .expectedReset = EfiResetWarm},
    {.name = "ColdFromOptions", .loadOptions = u"reset=cold"},
    {.name = "NotPrintableOptionsAreNone", .loadOptions = std::u16string(u"reset=warm\u00e9")},
    {.name = "BadValueInOptions",
     .loadOptions = u"reboot-stress.efi reset=hot",
     .expectedLines = {kLine + "bad value 'reset=hot' in the load options (cold or warm); ignored"}},
    {.name = "UnknownKeyInOptions",
     .loadOptions = u"colour=red reset=warm",
     .expectedLines = {kLine + "unknown setting 'colour=red' in the load options (keys: journal cycles reset timing "
                               "devices); ignored"},
     .expectedReset = EfiResetWarm},
    {.name = "WordWithoutValueAfterTheName",
     .loadOptions = u"reboot-stress.efi fast reset=warm",
     .expectedLines = {kLine + "no key=value 'fast' in the load options (settings are key=value); ignored"},
     .expectedReset = EfiResetWarm},
    {.name = "TimingAndDevicesOff", .loadOptions = u"timing=off devices=off"},
    {.name = "DevicesOnAFirmwareWithNone",
     .loadOptions = u"timing=off devices=on",
     .expectedLines = {kLine +
                       "devices dev=blk:0/00000000,pci:0/00000000,usb:0/00000000,net:0/00000000,gop:0/00000000"}},
    {.name = "CyclesWithoutTheJournal",
     .loadOptions = u"cycles=5",
     .expectedLines = {kLine + "cycles=5 needs journal=on; cycling goes on without a limit"}},
    {.name = "CyclesZero",
     .loadOptions = u"cycles=0",
     .expectedLines = {kLine + "bad value 'cycles=0' in the load options (a count from 1 to 1000000000); ignored"}},
    {.name = "CyclesNotANumber",
     .loadOptions = u"cycles=5x",
     .expectedLines = {kLine + "bad value 'cycles=5x' in the load options (a count from 1 to 1000000000); ignored"}},
    {.name = "CyclesTooLarge",
     .loadOptions = u"cycles=1000000001",
     .expectedLines = {kLine + "bad value 'cycles=1000000001' in the load options (a count from 1 to 1000000000); "
                               "ignored"}},
    {.name = "LongWordIsCutInTheLine",
     .loadOptions = u"reset=" + std::u16string(60, u'w'),
     .expectedLines = {kLine + "bad value 'reset=" + std::string(34, 'w') +
                       "...' in the load options (cold or warm); "
                       "ignored"}},

    {.name = "WarmFromTheFile", .settingsFile = "reset=warm\n", .expectedReset = EfiResetWarm},
    {.name = "FileWithCommentsBlanksAndCrLf",
     .settingsFile = "# lab 3\r\n\r\n   reset=warm  \r\n",
     .expectedReset = EfiResetWarm},
    {.name = "FileWithoutFinalLineEnd", .settingsFile = "timing=off\nreset=warm", .expectedReset = EfiResetWarm},
    {.name = "OptionsWinOverTheFile", .loadOptions = u"reset=cold", .settingsFile = "reset=warm\n"},
    {.name = "BadValueNamesItsLine",
     .settingsFile = "journal=off\n\njournal=maybe\nreset=warm\n",
     .expectedLines = {kLine + "bad value 'journal=maybe' in reboot-stress.conf line 3 (on or off); ignored"},
     .expectedReset = EfiResetWarm},
    {.name = "UnknownKeyInTheFile",
     .settingsFile = "reset = warm\n",
     .expectedLines = {kLine + "unknown setting 'reset = warm' in reboot-stress.conf line 1 (keys: journal cycles "
                               "reset timing devices); ignored"}},
    {.name = "FileLongerThanItsLimit",
     .settingsFile = "reset=warm\n" + std::string(1100, '#'),
     .expectedLines = {kLine + "reboot-stress.conf is longer than 1024 bytes; using the defaults"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rows, SettingsTest, ::testing::ValuesIn(kSettingsCases),
                         [](const ::testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

// Firmware passes binary data of its own as load options (OVMF a GUID for
// the boot options it makes): that is no settings, and no line.
TEST_F(JournalFixture, BinaryLoadOptionsAreNoSettings) {
  // Set as bytes because this data is not text. It is treated unlike a misspelt setting, which
  // gets a line: the default reset follows and the console stays silent. The row
  // NotPrintableOptionsAreNone shows the same for text, where one unprintable character voids the
  // reset=warm before it.
  firmware.SetLoadOptionBytes({0x61, 0xDF, 0x3D, 0x00, 0xCA, 0x93, 0xD2, 0x11, 0xAA, 0x0D, 0x3D, 0x00, 0x98, 0x03});
  Boot();
  EXPECT_EQ(OwnLines(), std::vector<std::string>{});
  EXPECT_EQ(firmware.calls().back(), Reset(EfiResetCold, EFI_SUCCESS, 0, nullptr));
}

// Options of an odd byte count or without a terminator are read no further
// than their size.
TEST_F(JournalFixture, LoadOptionsEndAtTheirSize) {
  // The ten characters have no zero after them, so the size alone marks the end. Warm proves that
  // the last word is still taken whole, and the misuse check covers how the firmware was used
  // along the way.
  firmware.SetLoadOptions(u"reset=warm", /*terminated=*/false);
  Boot();
  EXPECT_EQ(firmware.calls().back(), Reset(EfiResetWarm, EFI_SUCCESS, 0, nullptr));
  ExpectNoFirmwareMisuse();
}

// Without settings the application looks for them and touches nothing else:
// it opens the settings file for reading only, never the journal.
TEST_F(JournalFixture, WithoutSettingsOnlyTheSettingsFileIsLookedFor) {
  // With a journal present, the absence of an Open for it in the list below is the application's
  // choice and not the result of a missing file.
  MakeJournal(8);
  Boot();
  // The whole sequence is compared, so an extra, missing or reordered call fails. There is one
  // Close, for the volume's root: the settings file does not exist here, so its Open yields no
  // handle to close. The Close comes before ResetSystem.
  EXPECT_EQ(firmware.fileCalls(), (std::vector<std::string>{
                                      "HandleProtocol image loaded-image",
                                      "HandleProtocol device simple-file-system",
                                      "OpenVolume",
                                      "Open \\EFI\\BOOT\\reboot-stress.conf r",
                                      "Close \\",
                                      "ResetSystem",
                                  }));
}

// The folder of the running image decides where the settings are looked for, not a fixed path.
TEST_F(JournalFixture, TheSettingsFileIsFoundInTheImagesOwnFolder) {
  firmware.SetImagePath(u"\\tools\\stress\\reboot-stress.efi");
  firmware.AddFile("\\tools\\stress\\reboot-stress.conf", "reset=warm\n");
  // A decoy in the usual place. It asks for cold, so the warm reset below can only come from the
  // file beside the image.
  firmware.AddFile(kSettingsPath, "reset=cold\n");
  Boot();
  EXPECT_EQ(firmware.calls().back(), Reset(EfiResetWarm, EFI_SUCCESS, 0, nullptr));
}

// A path split over two file-path nodes, and one with no folder at all.
TEST_F(JournalFixture, ImagePathsInPiecesOrAtTheRoot) {
  // Builds the device path by hand, one file-path node per piece. The second piece has no leading
  // backslash, so the application has to put one between the two to arrive at \tools\stress.
  std::vector<UINT8> nodes;
  for (const std::u16string& piece : {std::u16string(u"\\tools"), std::u16string(u"stress\\x.efi")}) {
    // Four header bytes, then the characters and a terminator at two bytes each: "\tools" has 6
    // characters, so 4 + 7 * 2 = 18. The length field is 16-bit, low byte first; writing its high
    // byte as 0 holds while a piece keeps the node below 256 bytes.
    const UINTN length = 4 + (piece.size() + 1) * 2;
    nodes.insert(nodes.end(), {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, static_cast<UINT8>(length), 0});
    // The pieces are ASCII, so each UTF-16 unit is its low byte followed by 0. Another character
    // would lose its high byte here.
    for (char16_t unit : piece) nodes.insert(nodes.end(), {static_cast<UINT8>(unit), 0});
    nodes.insert(nodes.end(), {0, 0});
  }
  // The end node, whose length is its own 4-byte header. A reader walks from node to node by
  // length and needs this one to know where to stop.
  nodes.insert(nodes.end(), {END_DEVICE_PATH_TYPE, 0xFF, 4, 0});
  firmware.SetImageDevicePath(nodes);
  firmware.AddFile("\\tools\\stress\\reboot-stress.conf", "reset=warm\n");
  Boot();
  EXPECT_EQ(firmware.calls().back(), Reset(EfiResetWarm, EFI_SUCCESS, 0, nullptr));

  // Second run on the same firmware: an image name without a folder means the root of the volume.
  firmware.SetImagePath(u"x.efi");
  firmware.AddFile("\\reboot-stress.conf", "reset=warm\n");
  // The first run's file is turned to cold, so a search that still went to the old folder would
  // show in the reset.
  firmware.SetFileBytes("\\tools\\stress\\reboot-stress.conf", "reset=cold\n");
  Boot();
  EXPECT_EQ(firmware.calls().back(), Reset(EfiResetWarm, EFI_SUCCESS, 0, nullptr));
  ExpectNoFirmwareMisuse();
}

// A settings file that cannot be read is one line, and the defaults.
TEST_F(JournalFixture, UnreadableSettingsFile) {
  // The content is good and asks for warm, so the cold reset below shows that nothing of it was
  // applied.
  firmware.AddFile(kSettingsPath, "reset=warm\n");
  // Open still succeeds and Read alone fails, so the application holds an open file on its error
  // path and has to close it there.
  firmware.FailFileCall("Read", EFI_DEVICE_ERROR, "reboot-stress.conf");
  Boot();
  EXPECT_EQ(OwnLines(), std::vector<std::string>{
                            "reboot-stress: reboot-stress.conf cannot be read (Device Error); using the defaults"});
  EXPECT_EQ(firmware.calls().back(), Reset(EfiResetCold, EFI_SUCCESS, 0, nullptr));
  EXPECT_EQ(firmware.OpenFiles(), 0u) << "the settings file and the volume are closed before the countdown";
}

// No loaded image or no file system: no settings file to find, silently.
TEST_F(JournalFixture, NoLoadedImageOrNoFileSystemIsNoSettings) {
  // A readable file asking for warm is in place first, so cold means that it could not be reached.
  firmware.AddFile(kSettingsPath, "reset=warm\n");
  firmware.RemoveFileSystem();
  Boot();
  EXPECT_EQ(OwnLines(), std::vector<std::string>{});
  EXPECT_EQ(firmware.calls().back(), Reset(EfiResetCold, EFI_SUCCESS, 0, nullptr));
  // The file system is still gone in this second run; now the step before it, finding the loaded
  // image, fails as well.
  firmware.RemoveLoadedImage();
  Boot();
  EXPECT_EQ(OwnLines(), std::vector<std::string>{});
  // Five and not ten after two boots: the count is expected to cover the latest run alone.
  EXPECT_EQ(Prompts(), 5u);
}

}  // namespace
