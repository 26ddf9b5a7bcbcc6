// The journal on the fake firmware: boots in a row on one volume, the records
// read back with the host's reader; power cuts in the middle of a write; and
// every file call failing in turn, each of which must end in one line and a
// countdown and reset that go on.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/journal_layout.h"
#include "tests/app/journal_fixture.h"

namespace {

using namespace fake_firmware;
using journal_test::JournalFixture;
using journal_test::kJournalPath;
using journal_test::kSettingsPath;

// An EFI key pairs a scan code with a character. Esc arrives as a scan code with a zero character,
// a letter as SCAN_NULL with its character, so the two constants cover both forms.
constexpr EFI_INPUT_KEY kEsc = {countdown::kEscScanCode, 0};
constexpr EFI_INPUT_KEY kLetterA = {SCAN_NULL, u'a'};

// Adds to the shared fixture the load options that turn the journal on and a check of the file
// calls a boot made. It creates no journal itself: each test calls MakeJournal with the ring size
// its slot arithmetic needs.
class JournalTest : public JournalFixture {
 protected:
  // Runs before the test body, so a test that needs other options calls SetLoadOptions again
  // before its first Boot.
  void SetUp() override { firmware.SetLoadOptions(u"reboot-stress.efi journal=on"); }

  // Every write the machine made is one whole block inside the ring, flushed
  // before anything else happens, and the last one precedes the reset.
  void ExpectWritesInPlace(std::size_t fileSize) const {
    const std::vector<std::string>& calls = firmware.fileCalls();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].rfind("Write ", 0) != 0) continue;
      std::size_t position = 0, size = 0;
      // The path comes before the numbers, so parsing starts five characters past the last ".JNL
      // ", at the first digit of the position. The size follows it.
      ASSERT_EQ(std::sscanf(calls[i].c_str() + calls[i].rfind(".JNL ") + 5, "%zu %zu", &position, &size), 2)
          << calls[i];
      EXPECT_EQ(size, journal_layout::kRecordBytes) << calls[i];
      EXPECT_EQ(position % journal_layout::kRecordBytes, 0u) << calls[i];
      EXPECT_GE(position, journal_layout::kRecordBytes) << "the header is the host's: " << calls[i];
      // Checking the end of the write, not just its start, catches a block that begins inside the
      // file but would extend it.
      EXPECT_LE(position + size, fileSize) << calls[i];
      // Guards the index below, and also fails when a write is the last call of the boot, with no
      // flush after it.
      ASSERT_LT(i + 1, calls.size());
      EXPECT_EQ(calls[i + 1], "Flush \\EFI\\BOOT\\REBOOT-STRESS.JNL") << "after " << calls[i];
    }
    EXPECT_EQ(firmware.FileBytes(kJournalPath).size(), fileSize) << "the journal changed size";
    ExpectNoFirmwareMisuse();
  }
};

TEST_F(JournalTest, EachBootRecordsItsStartAndItsReset) {
  MakeJournal(8);
  // Taken before the first boot and compared after each one: the records go into slots the host
  // already laid out.
  const std::size_t size = firmware.FileBytes(kJournalPath).size();
  // Three boots write two records each, six in a ring of eight. The ring does not wrap here, which
  // is why the slot equals the sequence number in the checks below.
  for (int boot = 1; boot <= 3; ++boot) {
    SCOPED_TRACE("boot " + std::to_string(boot));
    // `returned` is false when the boot ended in a reset instead of coming back from the entry
    // point.
    EXPECT_FALSE(Boot().returned);
    EXPECT_EQ(Prompts(), 5u);
    EXPECT_EQ(OwnLines(), std::vector<std::string>{"reboot-stress: journal: boot " + std::to_string(boot) +
                                                   " of the run, " + std::to_string(boot - 1) + " resets before it"});
    ExpectWritesInPlace(size);
    const std::vector<std::string>& calls = firmware.fileCalls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[calls.size() - 1], "ResetSystem");
    // The close has to come before the reset, because a successful reset does not return to the
    // image and nothing after it could release the file.
    EXPECT_EQ(calls[calls.size() - 2], "Close \\EFI\\BOOT\\REBOOT-STRESS.JNL");
  }
  const journal::Contents contents = ReadJournal();
  EXPECT_EQ(contents.torn, std::vector<std::uint64_t>{});
  EXPECT_EQ(contents.unexpected.size(), 0u);
  ASSERT_EQ(contents.history.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const journal::Record& record = contents.history[i];
    SCOPED_TRACE("record " + std::to_string(i));
    EXPECT_EQ(record.seq, i);
    EXPECT_EQ(record.slot, i);
    // Records come in pairs, so integer division gives the boot: records 0 and 1 belong to boot 1,
    // records 2 and 3 to boot 2, records 4 and 5 to boot 3.
    EXPECT_EQ(record.boot, i / 2 + 1);
    EXPECT_EQ(record.mark, i % 2 == 0 ? "started" : "reset-issued");
    // The reset mark counts the reset it announces, while the start mark carries the count so far.
    // Over the six records that gives 0, 1, 1, 2, 2, 3.
    EXPECT_EQ(record.resets, (i + 1) / 2);
    EXPECT_EQ(record.end, i % 2 == 0 ? "none" : "timeout");
    // A start mark is written before the countdown has polled the keyboard, so it has no read
    // status yet. The reset mark holds the status of a countdown in which no key came.
    EXPECT_EQ(record.read, i % 2 == 0 ? "Not started" : "Not Ready");
    EXPECT_EQ(record.reset, "cold");
    // Both records of boot 1 say "none", as there is no earlier boot to judge.
    EXPECT_EQ(record.prev, i < 2 ? "none" : "ok");
    EXPECT_EQ(record.time, "03/07/2024  09:05:33");
    EXPECT_EQ(record.fields.at("run"), kRun);
    EXPECT_NE(record.tsc, 0u);
  }
  EXPECT_EQ(contents.Resets(), 3u);
}

// The record is a line of text that `cat` shows: its fixed fields at the
// offsets the application reads them back from.
TEST_F(JournalTest, ARecordIsOneLineOfText) {
  MakeJournal(4);
  Boot();
  const std::string bytes = firmware.FileBytes(kJournalPath);
  // Block 0 is the header, so the first record starts one block in.
  const std::string record = bytes.substr(journal_layout::kRecordBytes, journal_layout::kRecordBytes);
  // `find` gives the first newline, so finding it at the last byte also proves that none comes
  // earlier in the block.
  EXPECT_EQ(record.find('\n'), journal_layout::kRecordBytes - 1);
  for (char c : record.substr(0, journal_layout::kRecordBytes - 1)) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << int(c);
  EXPECT_EQ(record.substr(journal_layout::kRecordRunAt, journal_layout::kGuidCharacters), kRun);
  EXPECT_EQ(record.substr(journal_layout::kRecordSeqAt, 10), "0000000000");
  EXPECT_EQ(record.substr(journal_layout::kRecordResetsAt, 10), "0000000000");
  // The mark is padded to twelve characters, the length of "reset-issued", and the thirteenth is
  // the separating space. The fields after it therefore keep their offsets whichever mark is
  // written.
  EXPECT_EQ(record.substr(journal_layout::kRecordMarkAt, 13), "started      ");
  const std::string head =
      "run=" + kRun + " seq=0000000000 boot=0000000001 resets=0000000000 mark=started      end=none       read=";
  EXPECT_EQ(record.substr(0, head.size()), head);
}

// Five boots write sequences 0 to 9 into four slots, each at its sequence modulo 4. Sequences 6 to
// 9 survive: the oldest sits in slot 6 % 4 = 2 and the newest in slot 9 % 4 = 1.
TEST_F(JournalTest, TheRingWrapsOldestFirst) {
  MakeJournal(4);
  for (int boot = 0; boot < 5; ++boot) Boot();
  const journal::Contents contents = ReadJournal();
  ASSERT_EQ(contents.history.size(), 4u);
  EXPECT_EQ(contents.history.front().seq, 6u);
  EXPECT_EQ(contents.history.front().slot, 2u);
  EXPECT_EQ(contents.history.back().seq, 9u);
  EXPECT_EQ(contents.history.back().slot, 1u);
  // Just two reset marks, sequences 7 and 9, are still in the ring, so five can't come from
  // counting them. It comes from the running total that the records carry.
  EXPECT_EQ(contents.Resets(), 5u) << "the count survives the records it outlived";
  EXPECT_EQ(contents.history.back().boot, 5u);
  // Records overwritten by the wrap are not reported as missing.
  EXPECT_EQ(contents.missing, std::vector<std::uint64_t>{});
}

// A boot whose reset record never came (a hang, a watchdog, a power cut
// between the marks) is named on the next boot and in its record.
TEST_F(JournalTest, ABootWithoutItsResetMarkEndedUnexpectedly) {
  MakeJournal(8);
  Boot();
  Boot();
  // Boot 2's reset mark never reached the volume.
  std::string bytes = firmware.FileBytes(kJournalPath);
  journal::Contents before = ReadJournal();
  // Two boots filled slots 0 to 3, which are blocks 1 to 4. Block 7 is slot 6, still as the host
  // made it, so its bytes serve as a properly formed empty slot.
  const std::string empty = bytes.substr(7 * journal_layout::kRecordBytes, journal_layout::kRecordBytes);
  // Block 4 is slot 3, boot 2's reset mark. Blanking it leaves that boot's start mark, sequence 2,
  // as the newest record.
  bytes.replace(4 * journal_layout::kRecordBytes, journal_layout::kRecordBytes, empty);
  firmware.SetFileBytes(kJournalPath, bytes);

  Boot();
  EXPECT_EQ(OwnLines(), (std::vector<std::string>{
                            "reboot-stress: journal: boot 2 ended unexpectedly, before its reset",
                            "reboot-stress: journal: boot 3 of the run, 1 resets before it",
                        }));
  const journal::Contents contents = ReadJournal();
  ASSERT_EQ(contents.history.size(), 5u);
  EXPECT_EQ(contents.history[3].boot, 3u);
  EXPECT_EQ(contents.history[3].seq, 3u) << "the next slot after the newest record";
  EXPECT_EQ(contents.history[3].prev, "unexpected");
  // Boot 3's own reset makes it two, after boot 1's. Boot 2 adds nothing to the total, since its
  // reset was never recorded.
  EXPECT_EQ(contents.history[4].resets, 2u);
  ASSERT_EQ(contents.unexpected.size(), 1u);
  EXPECT_EQ(contents.unexpected[0].boot, 2u);
}

// The power goes in the middle of the reset mark's write: that record is
// torn. The reader flags it and reads nothing from it; the next boot skips it,
// names the boot it cut short, and writes over it.
TEST_F(JournalTest, APowerCutTearsOnlyTheRecordBeingWritten) {
  MakeJournal(8);
  Boot();
  // Boot 1 filled slots 0 and 1. Boot 2's first write puts its start mark in slot 2, and the
  // second, which is cut, is the reset mark in slot 3.
  firmware.powerCutAtWrite = 2;
  EXPECT_FALSE(Boot().returned);
  EXPECT_EQ(firmware.fileCalls().back(), "PowerCut");
  {
    const journal::Contents contents = ReadJournal();
    EXPECT_EQ(contents.torn, std::vector<std::uint64_t>{3});
    ASSERT_EQ(contents.history.size(), 3u);
    EXPECT_EQ(contents.history.back().mark, "started");
  }
  Boot();
  EXPECT_EQ(OwnLines(), (std::vector<std::string>{
                            "reboot-stress: journal: 1 torn record(s) skipped",
                            "reboot-stress: journal: boot 2 ended unexpectedly, before its reset",
                            "reboot-stress: journal: boot 3 of the run, 1 resets before it",
                        }));
  const journal::Contents contents = ReadJournal();
  EXPECT_EQ(contents.torn, std::vector<std::uint64_t>{}) << "the torn slot is the next one written";
  ASSERT_EQ(contents.history.size(), 5u);
  // Boot 3's start mark notes how many torn records that boot found, so the evidence outlasts the
  // torn block it overwrites.
  EXPECT_EQ(contents.history[3].torn, 1u);
  EXPECT_EQ(contents.history[3].prev, "unexpected");
  ASSERT_EQ(contents.unexpected.size(), 1u);
  EXPECT_EQ(contents.unexpected[0].boot, 2u);
}

// A torn block whose sequence digits survived and claim to be newest must
// not be taken for the newest record.
TEST_F(JournalTest, ATornRecordWithANewerSequenceIsSkipped) {
  MakeJournal(8);
  Boot();
  std::string bytes = firmware.FileBytes(kJournalPath);
  std::string forged = bytes.substr(2 * journal_layout::kRecordBytes, journal_layout::kRecordBytes);
  // Just the sequence digits of this copy of boot 1's reset mark change; the rest of the block
  // stays as written for sequence 1.
  forged.replace(journal_layout::kRecordSeqAt, 10, "0000000005");
  // Block 6 is slot 5, exactly where a real sequence 5 would lie in a ring of eight, so its
  // position can't give the copy away.
  bytes.replace(6 * journal_layout::kRecordBytes, journal_layout::kRecordBytes, forged);
  firmware.SetFileBytes(kJournalPath, bytes);
  Boot();
  EXPECT_EQ(OwnLines()[0], "reboot-stress: journal: 1 torn record(s) skipped");
  const journal::Contents contents = ReadJournal();
  EXPECT_EQ(contents.torn, std::vector<std::uint64_t>{5});
  ASSERT_EQ(contents.history.size(), 4u);
  // Boot 2 continued from sequence 1 and wrote 2 and 3. Had the forged block been believed, it
  // would have continued from 6.
  EXPECT_EQ(contents.history.back().seq, 3u);
  EXPECT_EQ(contents.history.back().boot, 2u);
}

// The limit is checked against the resets in the journal before the countdown starts. Boots 1 and
// 2 leave two records each, and the third finds two resets and writes a lone stop mark with no
// start mark, hence five records.
TEST_F(JournalTest, CyclesStopsTheRunAfterNResets) {
  firmware.SetLoadOptions(u"reboot-stress.efi journal=on cycles=2");
  MakeJournal(8);
  EXPECT_FALSE(Boot().returned);
  EXPECT_FALSE(Boot().returned);
  const EntryOutcome third = Boot();
  EXPECT_TRUE(third.returned);
  EXPECT_EQ(third.status, EFI_SUCCESS);
  EXPECT_EQ(OwnLines(), std::vector<std::string>{"reboot-stress: stopped after 2 cycles (cycles=2)"});
  EXPECT_EQ(Prompts(), 0u) << "no countdown once the run is complete";
  for (const FirmwareCall& call : firmware.calls()) EXPECT_NE(call.kind, CallKind::Reset);
  // This boot returns to its caller instead of resetting, so the journal must be closed on this
  // path too.
  EXPECT_EQ(firmware.OpenFiles(), 0u);
  ExpectNoFirmwareMisuse();
  journal::Contents contents = ReadJournal();
  ASSERT_EQ(contents.history.size(), 5u);
  EXPECT_EQ(contents.history.back().mark, "stopped");
  EXPECT_EQ(contents.history.back().end, "cycles");
  EXPECT_EQ(contents.history.back().boot, 3u);
  EXPECT_TRUE(contents.Stopped());
  EXPECT_EQ(contents.Resets(), 2u);

  // Booted again, the run stays stopped, and one stop record is enough.
  EXPECT_TRUE(Boot().returned);
  EXPECT_EQ(OwnLines(), std::vector<std::string>{"reboot-stress: stopped after 2 cycles (cycles=2)"});
  EXPECT_EQ(ReadJournal().history.size(), 5u);

  // A new run: the host makes a new journal, and the count starts again.
  MakeJournal(8, "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  // The new journal carries another run identifier and no records, so the limit of two that ended
  // the old run is not yet reached.
  EXPECT_FALSE(Boot().returned);
  contents = ReadJournal();
  ASSERT_EQ(contents.history.size(), 2u);
  EXPECT_EQ(contents.history.back().boot, 1u);
  EXPECT_EQ(contents.Resets(), 1u);
}

TEST_F(JournalTest, EscStopsTheRunAndSaysSo) {
  MakeJournal(8);
  // The first poll finds no key and the second finds Esc, so the stop comes from a countdown
  // already under way.
  firmware.ScriptKeystrokes({{EFI_NOT_READY, {SCAN_NULL, 0}}, {EFI_SUCCESS, kEsc}});
  const EntryOutcome outcome = Boot();
  EXPECT_TRUE(outcome.returned);
  EXPECT_EQ(outcome.status, EFI_SUCCESS);
  EXPECT_EQ(firmware.OpenFiles(), 0u);
  journal::Contents contents = ReadJournal();
  ASSERT_EQ(contents.history.size(), 2u);
  EXPECT_EQ(contents.history[1].mark, "stopped");
  EXPECT_EQ(contents.history[1].end, "esc");
  EXPECT_EQ(contents.history[1].read, "Success");
  EXPECT_EQ(contents.history[1].resets, 0u);
  EXPECT_EQ(contents.history[1].reset, "none");
  // This boot's start mark is the third record, at index 2, and judges how the stopped boot ended.
  Boot();
  contents = ReadJournal();
  EXPECT_EQ(contents.history[2].prev, "ok") << "a stop is an expected end";
  EXPECT_EQ(contents.unexpected.size(), 0u);
}

// Each of the three boots leaves a start mark at an even index and its ending at the odd one after
// it, so the endings are read at 1, 3 and 5.
TEST_F(JournalTest, HowTheCountdownEndedIsRecorded) {
  MakeJournal(8);
  firmware.ScriptKeystrokes({{EFI_SUCCESS, kLetterA}});
  Boot();
  // The key is Esc but the status is a warning, and the ending is recorded as "warning", not
  // "esc": the status is judged before the key.
  firmware.ScriptKeystrokes({{EFI_WARN_STALE_DATA, kEsc}});
  Boot();
  // A failed read must not count as a key press even though Esc is in the key data. The countdown
  // runs to its timeout, and the record keeps the error as the read status.
  firmware.ScriptKeystrokes({{EFI_DEVICE_ERROR, kEsc},
                             {EFI_DEVICE_ERROR, kEsc},
                             {EFI_DEVICE_ERROR, kEsc},
                             {EFI_DEVICE_ERROR, kEsc},
                             {EFI_DEVICE_ERROR, kEsc}});
  Boot();
  const journal::Contents contents = ReadJournal();
  ASSERT_EQ(contents.history.size(), 6u);
  EXPECT_EQ(contents.history[1].end, "key");
  EXPECT_EQ(contents.history[1].read, "Success");
  EXPECT_EQ(contents.history[3].end, "warning");
  EXPECT_EQ(contents.history[3].read, "Warning Stale Data");
  EXPECT_EQ(contents.history[5].end, "timeout");
  EXPECT_EQ(contents.history[5].read, "Device Error");
}

TEST_F(JournalTest, WarmResetWhenAsked) {
  firmware.SetLoadOptions(u"journal=on reset=warm");
  MakeJournal(8);
  Boot();
  EXPECT_EQ(firmware.calls().back(), Reset(EfiResetWarm, EFI_SUCCESS, 0, nullptr));
  EXPECT_EQ(ReadJournal().history.back().reset, "warm");
}

TEST_F(JournalTest, TheSettingsFileTurnsTheJournalOn) {
  firmware.SetLoadOptions(u"");
  firmware.AddFile(kSettingsPath, "journal=on\ncycles=1\n");
  MakeJournal(8);
  // The first boot resets and brings the count to the file's limit of one, so the second boot
  // stops and returns.
  EXPECT_FALSE(Boot().returned);
  EXPECT_TRUE(Boot().returned);
  EXPECT_EQ(ReadJournal().Resets(), 1u);
}

TEST_F(JournalTest, AClockThatFailsLeavesAZeroTime) {
  firmware.getTimeStatus = EFI_DEVICE_ERROR;
  MakeJournal(8);
  Boot();
  // The record is still written when the clock fails, with zeros in the usual layout so that the
  // field keeps its width.
  EXPECT_EQ(ReadJournal().history.back().time, "00/00/0000  00:00:00");
}

// Each fault: one line, then the countdown and the reset as without a journal.
struct FaultCase {
  // Also becomes the suffix of the generated test's name, so it must be unique among the rows and
  // hold no spaces or punctuation.
  const char* name;
  // Runs after the journal has been made, so a row can damage or replace a file that already
  // exists.
  std::function<void(fake_firmware::FakeFirmware&)> setup;
  // The middle of the expected console line: the test puts the journal's file name before it and
  // the closing words after it.
  std::string line;
  std::size_t writesBeforeTheFault = 0;  // records that still reached the journal
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const FaultCase& row, std::ostream* out) { *out << row.name; }

class JournalFaultTest : public JournalTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(JournalFaultTest, OneLineAndTheCycleGoesOn) {
  const FaultCase& row = GetParam();
  MakeJournal(8);
  row.setup(firmware);
  // Taken after the setup, so the size check below compares with the file as the fault left it,
  // for example already 512 bytes short.
  const std::string before = firmware.FileBytes(kJournalPath);

  const EntryOutcome outcome = Boot();

  EXPECT_FALSE(outcome.returned) << "the platform is still reset";
  EXPECT_EQ(Prompts(), 5u);
  const std::vector<std::string> lines = OwnLines();
  const std::string expected =
      "reboot-stress: journal reboot-stress.jnl " + row.line + "; the cycle goes on without it";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 1) << ::testing::PrintToString(lines);
  // Besides it at most the journal's greeting, when the fault came later.
  EXPECT_LE(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(firmware.calls().back(), Reset(EfiResetCold, EFI_SUCCESS, 0, nullptr));
  EXPECT_EQ(firmware.FileBytes(kJournalPath).size(), before.size());
  if (firmware.HasFile(kJournalPath) && before.size() > 0) {
    journal::Contents contents;
    std::string error;
    // Parsed directly instead of through ReadJournal, which would fail the test on the rows whose
    // header or size the reader rejects. The record count is checked where the file can still be
    // read.
    if (journal::ParseJournal(firmware.FileBytes(kJournalPath), contents, error)) {
      EXPECT_EQ(contents.history.size(), row.writesBeforeTheFault);
    }
  }
  std::size_t writes = 0;
  for (const std::string& call : firmware.fileCalls()) writes += call.rfind("Write ", 0) == 0;
  // The extra one allows for the write that itself fails: in the WriteFails row no record counts
  // as written, yet one attempt was made.
  EXPECT_LE(writes, row.writesBeforeTheFault + 1) << "no write after the fault";
  EXPECT_EQ(firmware.faults(), std::vector<std::string>{});
}

const std::string kJnl = "reboot-stress.jnl";

// clang-format off: one case a row
const FaultCase kFaultCases[] = {
    {"EmptyFile", [](FakeFirmware& f) { f.SetFileBytes(kJournalPath, ""); },
     "is too short for its header (Volume Corrupt)"},
    {"NoFile", [](FakeFirmware& f) { f.FailFileCall("Open", EFI_NOT_FOUND, kJnl); }, "is missing (Not Found)"},
    {"OpenFails", [](FakeFirmware& f) { f.FailFileCall("Open", EFI_DEVICE_ERROR, kJnl); },
     "cannot be opened for writing (Device Error)"},
    {"ReadOnlyVolume", [](FakeFirmware& f) { f.readOnlyVolume = true; },
     "cannot be opened for writing (Write Protected)"},
    {"ReadOnlyFile", [](FakeFirmware& f) { f.AddFile(kJournalPath, f.FileBytes(kJournalPath), true); },
     "cannot be opened for writing (Access Denied)"},
    {"NoFileSystem", [](FakeFirmware& f) { f.RemoveFileSystem(); }, "cannot be opened for writing (Unsupported)"},
    {"VolumeDoesNotOpen", [](FakeFirmware& f) { f.FailFileCall("OpenVolume", EFI_MEDIA_CHANGED); },
     "cannot be opened for writing (Media changed)"},
    {"GetInfoFails", [](FakeFirmware& f) { f.FailFileCall("GetInfo", EFI_DEVICE_ERROR); },
     "cannot be written (Device Error)"},
    {"SetPositionFails", [](FakeFirmware& f) { f.FailFileCall("SetPosition", EFI_DEVICE_ERROR); },
     "cannot be read (Device Error)"},
    {"ReadFails", [](FakeFirmware& f) { f.FailFileCall("Read", EFI_DEVICE_ERROR, kJnl); },
     "cannot be read (Device Error)"},
    {"DamagedHeader",
     [](FakeFirmware& f) {
       std::string bytes = f.FileBytes(kJournalPath);
       // Flips a single bit inside the header block and leaves the length alone, so the header
       // check has to notice it, not the size check.
       bytes[30] ^= 1;
       f.SetFileBytes(kJournalPath, bytes);
     },
     "has a damaged header (Volume Corrupt)"},
    {"NotAJournal", [](FakeFirmware& f) { f.SetFileBytes(kJournalPath, std::string(4608, 'x')); },
     "has a damaged header (Volume Corrupt)"},
    {"ShorterThanItsHeaderSays",
     [](FakeFirmware& f) {
       std::string bytes = f.FileBytes(kJournalPath);
       // Cuts the end of the file and leaves the header whole, so the fault shows when the actual
       // size is compared with the one the header gives.
       bytes.resize(bytes.size() - 512);
       f.SetFileBytes(kJournalPath, bytes);
     },
     "is not the size its header gives (Bad Buffer Size)"},
    {"LongerThanItsHeaderSays",
     [](FakeFirmware& f) { f.SetFileBytes(kJournalPath, f.FileBytes(kJournalPath) + std::string(512, ' ')); },
     "is not the size its header gives (Bad Buffer Size)"},
    {"WriteFails", [](FakeFirmware& f) { f.FailFileCall("Write", EFI_DEVICE_ERROR); },
     "cannot be written (Device Error)"},
    {"VolumeFullOnWrite", [](FakeFirmware& f) { f.FailFileCall("Write", EFI_VOLUME_FULL); },
     "cannot be written (Volume Full)"},
    {"ShortWrite", [](FakeFirmware& f) { f.shortWriteBytes = 100; }, "cannot be written (Volume Full)"},
    {"FlushFails", [](FakeFirmware& f) { f.FailFileCall("Flush", EFI_DEVICE_ERROR); },
     "cannot be flushed (Device Error)", 1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rows, JournalFaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

}  // namespace
