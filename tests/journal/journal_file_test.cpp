// The host's journal reader and writer, on journals made here and records
// formatted by the application's own code (its host build), so the two sides
// are checked against one another.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/crc32.h"
#include "app/journal_layout.h"
#include "app/journal_record.h"
#include "tools/journal/journal_reader.h"
#include "tools/journal/journal_writer.h"

namespace {

using namespace journal_layout;

// Run identity shared by the journals and records below, in the upper-case form the run check
// accepts. A record carrying a different identity is read as foreign, so the header and the
// records of one test have to agree on it.
const std::string kRun = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C";

// The mark decides two other fields: a Started entry has no end yet and reads as not started,
// while any other mark gets a timeout end and EFI_NOT_READY. The clock and counter are fixed so
// that tests can compare them literally after the round trip.
JournalEntry Entry(UINT64 seq, UINT64 boot, UINT64 resets, JournalMark mark) {
  return {.seq = seq,
          .boot = boot,
          .resets = resets,
          .mark = mark,
          .end = mark == JournalMark::Started ? kEndNone : kEndTimeout,
          .read = mark == JournalMark::Started ? EFI_NOT_STARTED : EFI_NOT_READY,
          .reset = "cold",
          .previous = kPrevOk,
          .torn = 0,
          .timestampCounter = 0x123456789ABCDEFULL,
          .time = {2024, 3, 7, 9, 5, 33, 0, 0, 0, 0, 0},
          .timing = "",
          .devices = ""};
}

// `journal` with the record of `entry` in its slot, as the machine writes it.
void Put(std::string& journal, std::uint64_t records, const JournalEntry& entry, const std::string& run = kRun) {
  // The slot is seq modulo records, and the added 1 skips the header block: with 8 records, seq 9
  // goes to slot 1, which begins at byte 1024. `records` must be nonzero and equal to the
  // journal's own count, or the record lands in a slot the reader does not expect. Equal lengths
  // on both sides of the replace keep the journal's size unchanged.
  JournalBlock block;
  FormatJournalRecord(block, run.c_str(), entry);
  journal.replace((entry.seq % records + 1) * kRecordBytes, kRecordBytes, reinterpret_cast<const char*>(block),
                  kRecordBytes);
}

// For journals that must parse. A failure is reported with the reader's message but does not end
// the test, so the caller still gets whatever contents were filled in. Tests of rejected journals
// call ParseJournal directly.
journal::Contents Parse(const std::string& bytes) {
  journal::Contents contents;
  std::string error;
  EXPECT_TRUE(journal::ParseJournal(bytes, contents, error)) << error;
  return contents;
}

TEST(JournalCrcTest, TheApplicationsCrcIsZlibs) {
  // The fixed seed gives the same bytes on every run, so a mismatch can be reproduced from the
  // size printed with it.
  std::mt19937 random(7);
  for (std::size_t size : {0u, 1u, 13u, 499u, 4096u}) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const auto* data = reinterpret_cast<const UINT8*>(bytes.data());
    EXPECT_EQ(Crc32(data, size), crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(size))) << size;
  }
  // The standard CRC-32 check value for these nine digits pins the algorithm by a constant,
  // independently of the comparison with zlib.
  EXPECT_EQ(Crc32(reinterpret_cast<const UINT8*>("123456789"), 9), 0xCBF43926u);
}

TEST(JournalWriterTest, ANewJournalIsFullSizeAndEmpty) {
  const std::string bytes = journal::NewJournal(kRun, 8);
  // One header block plus eight slots, so the file has its final size before any record is
  // written.
  EXPECT_EQ(bytes.size(), 9 * kRecordBytes);
  const journal::Contents contents = Parse(bytes);
  EXPECT_EQ(contents.run, kRun);
  EXPECT_EQ(contents.records, 8u);
  ASSERT_EQ(contents.slots.size(), 8u);
  for (const journal::Slot& slot : contents.slots) EXPECT_EQ(slot.state, journal::SlotState::kEmpty);
  EXPECT_EQ(contents.Newest(), nullptr);
  // The application accepts the header the host wrote.
  JournalHeader header;
  // An assertion, because the checks after it read the header that this call fills in.
  ASSERT_TRUE(ParseJournalHeader(*reinterpret_cast<const JournalBlock*>(bytes.data()), header));
  EXPECT_EQ(header.records, 8u);
  EXPECT_EQ(std::string(header.run), kRun);
}

TEST(JournalWriterTest, RunIdentities) {
  const std::string a = journal::NewRunId(), b = journal::NewRunId();
  EXPECT_TRUE(journal::IsRunId(a)) << a;
  EXPECT_NE(a, b);
  EXPECT_FALSE(journal::IsRunId("8be4df61-93ca-11d2-aa0d-00e098032b8c"));  // %g prints upper case
  // Dropping the first digit leaves 35 characters instead of 36; the identity after it has the
  // right length but a plus sign where the last hyphen belongs.
  EXPECT_FALSE(journal::IsRunId(kRun.substr(1)));
  EXPECT_FALSE(journal::IsRunId("8BE4DF61-93CA-11D2-AA0D+00E098032B8C"));
}

TEST(JournalWriterTest, WritesAWholeFileOrNone) {
  const std::string dir = ::testing::TempDir() + "/journal-writer";
  // A file left by an earlier run would break the checks that refused calls create nothing, so the
  // directory starts out empty.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string error;
  EXPECT_FALSE(journal::WriteNewJournal(dir + "/a.jnl", "not-a-guid", 8, error));
  // One record is just below the accepted minimum of two. The message checked next has to come
  // from this call, not from the bad identity before it.
  EXPECT_FALSE(journal::WriteNewJournal(dir + "/a.jnl", kRun, 1, error));
  EXPECT_NE(error.find("2 to 1000000"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(dir + "/a.jnl"));
  ASSERT_TRUE(journal::WriteNewJournal(dir + "/a.jnl", kRun, 8, error)) << error;
  EXPECT_EQ(std::filesystem::file_size(dir + "/a.jnl"), 9 * kRecordBytes);
  // The name with .new added must be gone after a success, and also after the failure below, where
  // the directory does not exist.
  EXPECT_FALSE(std::filesystem::exists(dir + "/a.jnl.new"));
  EXPECT_FALSE(journal::WriteNewJournal(dir + "/missing/a.jnl", kRun, 8, error));
  EXPECT_FALSE(std::filesystem::exists(dir + "/missing/a.jnl.new"));
}

TEST(JournalReaderTest, ReadsTheApplicationsRecords) {
  std::string bytes = journal::NewJournal(kRun, 8);
  Put(bytes, 8, Entry(0, 1, 0, JournalMark::Started));
  Put(bytes, 8, Entry(1, 1, 1, JournalMark::ResetIssued));
  const journal::Contents contents = Parse(bytes);
  ASSERT_EQ(contents.history.size(), 2u);
  // History is ordered by sequence number, so index 1 is the reset-issued record and index 0 the
  // started one.
  const journal::Record& record = contents.history[1];
  EXPECT_EQ(record.seq, 1u);
  EXPECT_EQ(record.boot, 1u);
  EXPECT_EQ(record.resets, 1u);
  EXPECT_EQ(record.mark, "reset-issued");
  EXPECT_EQ(record.end, "timeout");
  EXPECT_EQ(record.read, "Not Ready");
  EXPECT_EQ(record.time, "03/07/2024  09:05:33");
  EXPECT_EQ(record.tsc, 0x123456789ABCDEFULL);
  EXPECT_EQ(contents.history[0].read, "Not started");
  EXPECT_EQ(contents.Resets(), 1u);
  EXPECT_FALSE(contents.Stopped());
}

// Damage of every kind is a torn slot, never a record; another run's intact
// record is foreign and ignored.
TEST(JournalReaderTest, TornAndForeignSlots) {
  std::string bytes = journal::NewJournal(kRun, 8);
  // Sequences 0 to 5 make three complete boots: even ones start a boot and odd ones issue its
  // reset. Sequence 3, for example, is boot 2 with 2 resets.
  for (UINT64 seq = 0; seq < 6; ++seq) {
    Put(bytes, 8, Entry(seq, seq / 2 + 1, (seq + 1) / 2, seq % 2 ? JournalMark::ResetIssued : JournalMark::Started));
  }
  bytes[2 * kRecordBytes + 100] ^= 0x01;                  // slot 1: a flipped bit
  bytes.replace(3 * kRecordBytes + 256, 256, 256, '\0');  // slot 2: half a block lost
  Put(bytes, 8, Entry(9, 9, 9, JournalMark::Started));    // seq 9 belongs in slot 1...
  // The copy is taken while the record is intact, so in slot 6 only its position is wrong: 9
  // modulo 8 is 1, not 6.
  std::string misplaced = bytes.substr(2 * kRecordBytes, kRecordBytes);
  // Blanks slot 1 again. Marker, spaces and newline must add up to exactly one block, or the later
  // slots would shift and the size would no longer match the header.
  bytes.replace(2 * kRecordBytes, kRecordBytes, std::string(kEmptySlot) + std::string(kRecordBytes - 6, ' ') + "\n");
  bytes.replace(7 * kRecordBytes, kRecordBytes, misplaced);                                     // ...and lies in slot 6
  Put(bytes, 8, Entry(7, 4, 3, JournalMark::Started), "00000001-0002-0003-0405-060708090A0B");  // another run
  const journal::Contents contents = Parse(bytes);
  // The misplaced record counts as torn although its bytes are whole.
  EXPECT_EQ(contents.torn, (std::vector<std::uint64_t>{2, 6}));
  EXPECT_EQ(contents.slots[7].state, journal::SlotState::kForeign);
  EXPECT_EQ(contents.slots[1].state, journal::SlotState::kEmpty);
  // Sequences 0, 3, 4 and 5 remain. Had the misplaced sequence 9 been accepted, it would be the
  // newest and the list of missing numbers would run past 5.
  ASSERT_EQ(contents.history.size(), 4u);
  EXPECT_EQ(contents.history.back().seq, 5u);
  EXPECT_EQ(contents.missing, (std::vector<std::uint64_t>{1, 2}));
}

TEST(JournalReaderTest, UnexpectedEnds) {
  // Sixteen slots hold the six records without wrapping, so no record replaces another.
  std::string bytes = journal::NewJournal(kRun, 16);
  Put(bytes, 16, Entry(0, 1, 0, JournalMark::Started));
  Put(bytes, 16, Entry(1, 2, 0, JournalMark::Started));  // boot 1 never reset
  Put(bytes, 16, Entry(2, 2, 1, JournalMark::ResetIssued));
  JournalEntry third = Entry(3, 4, 1, JournalMark::Started);  // boot 3 is gone whole; boot 4 says so
  third.previous = kPrevUnexpected;
  Put(bytes, 16, third);
  Put(bytes, 16, Entry(4, 5, 1, JournalMark::Started));  // boot 4 started, then boot 5: 4 ended too
  Put(bytes, 16, Entry(5, 6, 1, JournalMark::Started));  // the newest may still be running
  const journal::Contents contents = Parse(bytes);
  std::vector<std::uint64_t> boots;
  for (const journal::UnexpectedEnd& end : contents.unexpected) boots.push_back(end.boot);
  // Boot 2 is absent because its reset was recorded, and boot 6 because nothing follows it. Boot 3
  // has no record of its own and is known only from what boot 4 says about its predecessor.
  EXPECT_EQ(boots, (std::vector<std::uint64_t>{1, 3, 4, 5}));
}

TEST(JournalReaderTest, BadJournalsAreOneLine) {
  const std::string good = journal::NewJournal(kRun, 4);
  struct Bad {
    std::string bytes;
    std::string error;
  };
  std::string flipped = good;
  // One changed header bit gives the same message as a file of x's: the reader does not tell
  // damage from a foreign file.
  flipped[40] ^= 1;
  std::string wrongSize = good;
  wrongSize.resize(wrongSize.size() - 1);
  // Four records make 5 blocks of 512 bytes, 2560 in all. One byte less gives 2559 and one extra
  // block gives 3072, so a surplus of whole blocks is refused as well.
  const Bad cases[] = {
      {"", "too short for a journal header (0 bytes)"},
      {std::string(4 * kRecordBytes, 'x'), "not a journal, or its header is damaged"},
      {flipped, "not a journal, or its header is damaged"},
      {wrongSize, "the journal is 2559 bytes, not the header's 4 records"},
      {good + std::string(kRecordBytes, ' '), "the journal is 3072 bytes, not the header's 4 records"},
  };
  for (const Bad& bad : cases) {
    journal::Contents contents;
    std::string error;
    EXPECT_FALSE(journal::ParseJournal(bad.bytes, contents, error));
    EXPECT_EQ(error, bad.error);
  }
}

}  // namespace

namespace {

TEST(FirmwareLinesTest, TheTimingAndDevicesLinesOnAnyConsole) {
  const std::string timing =
      "reboot-stress: firmware boot source=fpdt fpdt=ok reset-end=1500000000 load-image=4000000000 "
      "start-image=4100000000 flags=zero,ticks tsc-hz=2893000000 since-reset=5200000000";
  // The same line bare, with a carriage return and line feed, and behind a console timestamp:
  // neither what precedes the text nor how the line ends may affect parsing.
  for (const std::string& line : {timing, timing + "\r\n", "[12:00:01.002] " + timing + "\n"}) {
    const std::optional<journal::TimingLine> parsed = journal::ParseTimingLine(line);
    ASSERT_TRUE(parsed.has_value()) << line;
    EXPECT_EQ(parsed->source, "fpdt");
    EXPECT_EQ(parsed->sinceReset, 5200000000u);
    EXPECT_TRUE(parsed->timing.FromFpdt());
    EXPECT_EQ(parsed->timing.resetEnd, 1500000000u);
    EXPECT_EQ(parsed->timing.startImageStart, 4100000000u);
    EXPECT_EQ(parsed->timing.tscHz, 2893000000u);
    EXPECT_EQ(parsed->timing.flags, (std::vector<std::string>{"zero", "ticks"}));
  }
  const std::string devices =
      "reboot-stress: devices dev=blk:2/9E45E15C,pci:5/F37F62D5,usb:0/FFFFFFFF,net:0/00000000,gop:1/0000ABCD\r\n";
  const std::optional<journal::DeviceInventory> inventory = journal::ParseDevicesLine(devices);
  ASSERT_TRUE(inventory.has_value());
  ASSERT_EQ(inventory->size(), 5u);
  EXPECT_EQ((*inventory)[0], (journal::DeviceClassCount{"blk", 2, 0x9E45E15C, true}));
  // Both usb and net count zero devices, but only the value FFFFFFFF clears the last member; net's
  // 00000000 leaves it true.
  EXPECT_EQ((*inventory)[2], (journal::DeviceClassCount{"usb", 0, 0xFFFFFFFF, false}));
  EXPECT_EQ((*inventory)[3], (journal::DeviceClassCount{"net", 0, 0, true}));
  // Anything else is no line of these.
  for (const std::string& bad : {
           std::string("reboot-stress: journal: boot 3 of the run, 2 resets before it"),
           std::string("reboot-stress: firmware boot source=fpdt fpdt=ok reset-end=x load-image=1 start-image=1 "
                       "flags=none tsc-hz=1 since-reset=1"),
           std::string("reboot-stress: firmware boot source=tsc fpdt=no-fpdt reset-end=0 load-image=0 start-image=0 "
                       "flags= tsc-hz=0 since-reset=0"),
       }) {
    EXPECT_FALSE(journal::ParseTimingLine(bad).has_value()) << bad;
  }
  // In turn: the gop class is missing; blk and pci are swapped and two values are cut to one
  // digit; a value has seven digits instead of eight.
  for (const std::string& bad : {
           std::string("reboot-stress: devices dev=blk:2/9E45E15C,pci:5/F37F62D5,usb:0/FFFFFFFF,net:0/00000000"),
           std::string("reboot-stress: devices dev=pci:2/9E45E15C,blk:5/F37F62D5,usb:0/FFFFFFFF,net:0/0,gop:1/0"),
           std::string("reboot-stress: devices dev=blk:2/9E45E15,pci:5/F37F62D5,usb:0/FFFFFFFF,net:0/00000000,gop:1/"
                       "0000ABCD"),
       }) {
    EXPECT_FALSE(journal::ParseDevicesLine(bad).has_value()) << bad;
  }
}

// What needs the previous boot: the previous reset mark at 09:05:33 with its
// counter at 100 s; this boot 12 s later, at 1 GHz.
TEST(HostTimingFlagsTest, AgainstThePreviousResetMark) {
  journal::Record previous;
  previous.time = "03/07/2024  09:05:33";
  previous.tsc = 100000000000ULL;
  previous.timing = journal::FirmwareTiming{"no-fpdt", 0, 0, 0, 1000000000, {}};
  struct Case {
    const char* name;
    std::string time;
    std::uint64_t tsc;
    std::uint64_t hz;
    std::vector<std::string> flags;
  };
  // At 1 GHz, 3 s on the counter fits in the 12 s between the clocks. 112 s is the earlier 100 s
  // plus those 12 s, so the counter never restarted and both flags appear, in this order. 20 s
  // exceeds the 12 s but is below 100 s, so only the first does. Across midnight the date must
  // count: the gap is 53669 s, whereas times of day alone would give a negative one. Without a
  // clock or a frequency the comparison cannot be made, and no flag is raised even at 112 s.
  const Case cases[] = {
      {"RestartedCounter", "03/07/2024  09:05:45", 3000000000ULL, 1000000000, {}},
      {"CounterKeptCounting", "03/07/2024  09:05:45", 112000000000ULL, 1000000000, {"longer-than-cycle", "no-restart"}},
      {"AcrossMidnightAndMonths", "03/08/2024  00:00:02", 3000000000ULL, 1000000000, {}},
      {"LongerThanTheCycleOnly", "03/07/2024  09:05:45", 20000000000ULL, 1000000000, {"longer-than-cycle"}},
      {"NoClock", "00/00/0000  00:00:00", 112000000000ULL, 1000000000, {}},
      {"NoFrequency", "03/07/2024  09:05:45", 112000000000ULL, 0, {}},
  };
  for (const Case& c : cases) {
    journal::Record record;
    record.time = c.time;
    record.tsc = c.tsc;
    record.timing = journal::FirmwareTiming{"no-fpdt", 0, 0, 0, c.hz, {}};
    EXPECT_EQ(journal::HostTimingFlags(previous, record), c.flags) << c.name;
  }
  journal::Record old;  // a record of an image before the timing fields
  old.time = "03/07/2024  09:05:45";
  old.tsc = 112000000000ULL;
  // The counter and clock are those of the case that raises both flags; with no timing there is no
  // frequency to convert by, so the result is empty.
  EXPECT_EQ(journal::HostTimingFlags(previous, old), std::vector<std::string>{});
  EXPECT_FALSE(journal::SinceResetNs(old).has_value());
}

}  // namespace
