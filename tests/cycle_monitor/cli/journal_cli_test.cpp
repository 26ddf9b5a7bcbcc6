// cycle-monitor's journal commands as an operator runs them: `journal new` on
// a copy of the built disk image and on a mounted volume's folder (and what it
// refuses, leaving its input as it was), and `--journal` on journals holding
// records formatted by the application's own code.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/journal_layout.h"
#include "app/journal_record.h"
#include "tests/cycle_monitor/cli/run_program.h"
#include "tools/journal/journal_reader.h"
#include "tools/journal/journal_volume.h"
#include "tools/journal/journal_writer.h"

namespace cycle_monitor_test {
namespace {

using nlohmann::json;
using namespace journal_layout;
namespace fs = std::filesystem;

// The stream is a temporary, so it is flushed and closed at the end of the statement and a program
// started on the next line finds the whole text. Binary mode and truncation leave exactly these
// bytes in the file, whatever it held before.
void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The image's FAT volume through mtools, as the operator would look at it.
class ImageCopy {
 public:
  // Each test changes its own copy, never the built image. copy_file throws if disk.img is already
  // there, so a folder takes one ImageCopy.
  explicit ImageCopy(const std::string& dir) : path_(dir + "/disk.img"), dir_(dir) {
    fs::copy_file(REBOOT_STRESS_IMAGE, path_);
    journal::JournalPlace place;
    std::string error;
    // An ASSERT cannot stand in a constructor, as it returns from the function; a failure is
    // recorded here and the test goes on.
    EXPECT_TRUE(journal::FindJournalPlace(path_, place, error)) << error;
    // mtools takes "file@@offset" as a file system that starts at that byte of the file. A FAT
    // volume at byte 1048576 would give ".../disk.img@@1048576".
    volume_ = path_ + "@@" + std::to_string(place.fat_offset);
  }
  const std::string& path() const { return path_; }
  // mshowfat's cluster list of a file in EFI/BOOT.
  std::string Clusters(const std::string& name) const {
    // With -i naming the image, "::" is the drive it stands for, so the path after it is inside
    // the FAT volume.
    const auto result = Mtools({"/usr/bin/mshowfat", "-i", volume_, "::/EFI/BOOT/" + name});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return result.out;
  }
  // A file of EFI/BOOT; empty when it cannot be read.
  std::string Read(const std::string& name) const {
    const std::string out = dir_ + "/copied-out";
    // All reads share one output file. Without removing it first, a failed mcopy would leave the
    // previous file there and its bytes would be returned as this one's.
    fs::remove(out);
    // The exit status is not looked at: whether the output file exists tells Read if the copy
    // worked.
    Mtools({"/usr/bin/mcopy", "-n", "-i", volume_, "::/EFI/BOOT/" + name, out});
    return fs::exists(out) ? ReadFile(out) : "";
  }

 private:
  ProgramResult Mtools(const std::vector<std::string>& args) const {
    // Keeps mtools from rejecting the volume over its own checks of the FAT's geometry. The
    // variable is set in the test process and stays set after the call.
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    const std::string work = dir_ + "/mtools";
    fs::create_directories(work);
    return RunProgram(args, work);
  }
  std::string path_, dir_, volume_;
};

// A parse failure is recorded but does not end the test, so the caller still gets whatever was
// filled in.
journal::Contents Parsed(const std::string& bytes) {
  journal::Contents contents;
  std::string error;
  EXPECT_TRUE(journal::ParseJournal(bytes, contents, error)) << error;
  return contents;
}

TEST(CliJournalNewTest, OnADiskImageTheJournalIsRewrittenInItsOwnClusters) {
  ASSERT_TRUE(fs::exists(REBOOT_STRESS_IMAGE)) << "build the disk image first (make)";
  TempDir dir;
  ImageCopy image(dir.path());
  const std::string clusters = image.Clusters(kJournalFileName);
  const std::string app = image.Read("BOOTX64.EFI");
  const std::string old_journal = image.Read(kJournalFileName);
  // Read gives an empty string on failure, so without these two checks the comparisons below could
  // pass by matching one failed read with another.
  ASSERT_FALSE(old_journal.empty()) << "the built image holds a journal";
  ASSERT_FALSE(app.empty());

  const auto result = RunProgram({CYCLE_MONITOR, "journal", "new", image.path(), "--name", "rack 4 / slot 2",
                                  "--cycles", "3", "--set", "reset=warm"},
                                 dir.path());
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("cycles=3, reset=warm"), std::string::npos) << result.out;

  // The same cluster list before and after shows that the file was overwritten where it lies, not
  // deleted and made again elsewhere in the volume.
  EXPECT_EQ(image.Clusters(kJournalFileName), clusters) << "the journal moved: the machine writes its old clusters";
  EXPECT_EQ(image.Read("BOOTX64.EFI"), app);
  const std::string journal = image.Read(kJournalFileName);
  ASSERT_EQ(journal.size(), old_journal.size());
  const journal::Contents before = Parsed(old_journal);
  const journal::Contents after = Parsed(journal);
  EXPECT_NE(after.run, before.run) << "a new run has a new identity";
  EXPECT_TRUE(after.history.empty());
  for (const journal::Slot& slot : after.slots) EXPECT_EQ(slot.state, journal::SlotState::kEmpty) << slot.index;
  // The whole text is compared, so the order counts too: the comment with the name, journal=on,
  // the cycles, then what --set gave.
  EXPECT_EQ(image.Read(kSettingsFileName),
            "# Written by cycle-monitor journal new for rack 4 / slot 2\njournal=on\ncycles=3\nreset=warm\n");

  // A second new run over it: the same clusters again, the settings replaced.
  ASSERT_EQ(RunProgram({CYCLE_MONITOR, "journal", "new", image.path()}, dir.path()).exit_status, 0);
  EXPECT_EQ(image.Clusters(kJournalFileName), clusters);
  // Nothing carries over from the first run's settings: the name, cycles=3 and reset=warm are all
  // gone.
  EXPECT_EQ(image.Read(kSettingsFileName), "# Written by cycle-monitor journal new\njournal=on\n");
}

TEST(CliJournalNewTest, OnAMountedVolumeTheJournalGoesBesideTheApplication) {
  TempDir dir;
  const fs::path boot = fs::path(dir.path()) / "stick" / "EFI" / "BOOT";
  fs::create_directories(boot);
  Write(boot / "BOOTX64.EFI", "MZ application");
  const auto first =
      RunProgram({CYCLE_MONITOR, "journal", "new", dir.path() + "/stick", "--cycles", "1000"}, dir.path());
  ASSERT_EQ(first.exit_status, 0) << first.out << first.err;
  const fs::path journal_path = boot / kJournalFileName;
  // The file is one block longer than its number of records, because block 0 comes before the
  // first record. JournalOf places its records by the same rule.
  ASSERT_EQ(fs::file_size(journal_path), (kDefaultRecords + 1) * kRecordBytes);
  const journal::Contents made = Parsed(ReadFile(journal_path));
  EXPECT_EQ(made.records, kDefaultRecords);
  EXPECT_EQ(ReadFile(boot / kSettingsFileName), "# Written by cycle-monitor journal new\njournal=on\ncycles=1000\n");
  EXPECT_EQ(ReadFile(boot / "BOOTX64.EFI"), "MZ application");

  // Again: the same file overwritten (a stick's FAT keeps its clusters), a new run in it.
  struct stat before {
  }, after{};
  ASSERT_EQ(stat(journal_path.c_str(), &before), 0);
  ASSERT_EQ(RunProgram({CYCLE_MONITOR, "journal", "new", dir.path() + "/stick"}, dir.path()).exit_status, 0);
  ASSERT_EQ(stat(journal_path.c_str(), &after), 0);
  // An unchanged inode number means the file was written in place. A new file renamed over the old
  // one would have another inode and, on a stick, other clusters.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_NE(Parsed(ReadFile(journal_path)).run, made.run);
  // No temporary file for the settings may be left beside them.
  EXPECT_FALSE(fs::exists(boot / ("." + std::string(kSettingsFileName) + ".new")));
}

TEST(CliJournalNewTest, BadInputIsRefusedInOneLineAndChangesNothing) {
  ASSERT_TRUE(fs::exists(REBOOT_STRESS_IMAGE)) << "build the disk image first (make)";
  TempDir dir;
  ImageCopy image(dir.path());
  // Taken once before all the rows, so the one comparison after the loop covers every refused
  // command on the image.
  const std::string untouched = ReadFile(image.path());
  Write(dir.path() + "/notes.txt", "not a disk image\n");
  fs::create_directories(dir.path() + "/empty-stick");
  const struct {
    std::vector<std::string> args;
    const char* message;
  } rows[] = {
      {{image.path(), "--set", "colour=red"}, "knows no setting 'colour'"},
      {{image.path(), "--set", "reset=hot"}, "cold or warm, not 'hot'"},
      {{image.path(), "--set", "journal=off"}, "--set journal"},
      {{image.path(), "--cycles", "0"}, "--cycles"},
      {{image.path(), "--cycles", "3", "--set", "cycles=4"}, "give the cycles once"},
      {{image.path(), "--set", "reset=warm", "--set", "reset=cold"}, "given twice"},
      {{image.path(), "--name", "two\nlines"}, "--name: one line"},
      {{dir.path() + "/notes.txt"}, "notes.txt"},
      {{dir.path() + "/empty-stick"}, "empty-stick"},
      {{dir.path() + "/missing.img"}, "missing.img"},
  };
  for (const auto& row : rows) {
    ExpectRefusedInOneLine(
        "cycle-monitor journal",
        [&] {
          // Only what follows "journal" is built here; the rows leave out the "new" they have in
          // common.
          std::vector<std::string> args = {"new"};
          args.insert(args.end(), row.args.begin(), row.args.end());
          return args;
        }(),
        row.message, dir.path());
  }
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both disk images on a failure.
  EXPECT_TRUE(ReadFile(image.path()) == untouched) << "a refused command wrote into the image";
  EXPECT_EQ(ReadFile(dir.path() + "/notes.txt"), "not a disk image\n");
  EXPECT_TRUE(fs::is_empty(dir.path() + "/empty-stick"));
}

// A FIFO is no image: refused at once, never read (no writer would ever
// come), in the same words wherever a program takes an image.
TEST(CliJournalNewTest, AFifoIsRefusedWithoutWaitingOnIt) {
  TempDir dir;
  const std::string fifo = dir.path() + "/console.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::vector<std::string>& args : {std::vector<std::string>{CYCLE_MONITOR, "journal", "new", fifo},
                                               {CYCLE_MONITOR, "--journal", fifo},
                                               {CYCLE_MONITOR, "--qemu", fifo, "--cycles", "1"}}) {
    SCOPED_TRACE(args[1]);
    // Started without waiting for its end: opening a FIFO to read blocks until a writer comes, and
    // a plain run of the program could then hang the test.
    RunningProgram program(args, dir.path());
    // The first text on standard error is the sign that the program got past the FIFO; 20 s
    // without any fails the test.
    const bool ended = RunningProgram::WaitFor([&] { return !ReadFile(dir.path() + "/program.err").empty(); }, 20);
    ASSERT_TRUE(ended) << "still waiting on the FIFO";
    const ProgramResult result = program.Wait();
    EXPECT_EQ(result.exit_status, 2) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find("console.fifo: it is a named pipe, not a regular file"), std::string::npos) << result.err;
  }
}

// Journals written as the machine writes them: the host's new journal, then
// the application's own records.
const char kRun[] = "5B0D2C1E-7A44-4F0B-9C3D-21E0A6B7C8D9";
// The slots a test journal has for records; the record with seq 16 would go back to the first one.
constexpr std::uint64_t kRecords = 16;

// What differs from one record to the next. JournalOf works out the sequence number, the reset
// count and the time from the order of the steps.
struct Step {
  std::uint64_t boot;
  JournalMark mark;
  const char* end;
  const char* previous = kPrevOk;
};

std::string JournalOf(const std::vector<Step>& steps) {
  std::string bytes = journal::NewJournal(kRun, kRecords);
  std::uint64_t resets = 0;
  std::uint64_t seq = 0;
  for (const Step& step : steps) {
    // Counted before the entry is built, so a reset's record includes itself: Started,
    // ResetIssued, Started, ResetIssued carry 0, 1, 1, 2.
    if (step.mark == JournalMark::ResetIssued) ++resets;
    // The sequence number is also the minute of the time, so records lie one minute apart from
    // 09:00. That gives valid times for up to 60 steps.
    const JournalEntry entry{.seq = seq,
                             .boot = step.boot,
                             .resets = resets,
                             .mark = step.mark,
                             .end = step.end,
                             .read = EFI_NOT_STARTED,
                             .reset = "cold",
                             .previous = step.previous,
                             .torn = 0,
                             .timestampCounter = 0,
                             .time = {2026, 12, 17, 9, static_cast<UINT8>(seq), 0, 0, 0, 0, 0, 0},
                             .timing = "",
                             .devices = ""};
    JournalBlock block;
    FormatJournalRecord(block, kRun, entry);
    // Skips block 0 and wraps after the last slot: seq 0 goes to block 1, seq 3 to block 4, seq 16
    // to block 1 again. As many bytes go in as come out, so the journal keeps its size.
    bytes.replace((seq % kRecords + 1) * kRecordBytes, kRecordBytes, reinterpret_cast<const char*>(block),
                  kRecordBytes);
    ++seq;
  }
  return bytes;
}

constexpr auto S = JournalMark::Started;
constexpr auto R = JournalMark::ResetIssued;
constexpr auto X = JournalMark::Stopped;

std::vector<std::string> Outcomes(const json& report) {
  std::vector<std::string> names;
  for (const json& cycle : report["cycles"]) names.push_back(cycle["outcome"]);
  return names;
}

TEST(CliJournalReadTest, AJournalBecomesTheRunsReportsWithTheVerdictRules) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* settings;  // the settings file beside it; nullptr: the journal file alone
    int exit_status;
    std::vector<std::string> outcomes;
    // A number only where the machine stopped by itself at its cycle count, as with 3 in the first
    // case; nullptr becomes JSON null, also for the run that ESC stopped.
    json machine_stopped_after;
    const char* disagreement;  // one of the disagreements holds this; nullptr: none
  };
  std::string torn = JournalOf({{1, S, kEndNone}, {1, R, kEndTimeout}, {2, S, kEndNone}, {2, R, kEndTimeout}});
  // Block 4 holds seq 3, the last of the four steps, which the report calls slot 3. One flipped
  // bit inside the record is enough to make it torn.
  torn[4 * kRecordBytes + 200] ^= 0x20;  // boot 2's reset mark cut short
  const Case cases[] = {
      {"a clean cycles=3 run to the machine's stop",
       JournalOf({{1, S, kEndNone},
                  {1, R, kEndTimeout},
                  {2, S, kEndNone},
                  {2, R, kEndTimeout},
                  {3, S, kEndNone},
                  {3, R, kEndTimeout},
                  {4, X, kEndCycles}}),  // the stop comes before any countdown: no start
       "journal=on\ncycles=3\n",
       0,
       {"reset", "reset", "reset"},
       3,
       nullptr},
      {"boot 2 never marked its reset: an unexpected reset",
       JournalOf({{1, S, kEndNone},
                  {1, R, kEndTimeout},
                  {2, S, kEndNone},
                  {3, S, kEndNone, kPrevUnexpected},
                  {3, R, kEndTimeout},
                  {4, S, kEndNone},
                  {4, X, kEndEsc}}),
       nullptr,
       1,
       {"reset", "unexpected-reset", "reset", "stopped"},
       nullptr,
       nullptr},
      {"a torn record is reported, never read", torn, nullptr, 1, {"reset"}, nullptr, "slot 3 is torn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string target = dir.path() + "/copy.jnl";
    // Both forms of input are covered: a volume's folder, where the settings are found beside the
    // journal, and a lone journal file under another name.
    if (c.settings) {
      const fs::path boot = fs::path(dir.path()) / "stick" / "EFI" / "BOOT";
      fs::create_directories(boot);
      Write(boot / kJournalFileName, c.bytes);
      Write(boot / kSettingsFileName, c.settings);
      target = dir.path() + "/stick";
    } else {
      Write(target, c.bytes);
    }
    const auto result = RunProgram({CYCLE_MONITOR, "--journal", target, "--name", "lab-7", "--json",
                                    dir.path() + "/r.json", "--junit", dir.path() + "/r.xml"},
                                   dir.path());
    // Not an ASSERT, so that a wrong exit status still leaves the reports to be checked and
    // printed.
    EXPECT_EQ(result.exit_status, c.exit_status) << result.out << result.err;
    const json report = json::parse(ReadFile(dir.path() + "/r.json"));
    EXPECT_EQ(report["schema_version"], 4);
    EXPECT_EQ(Outcomes(report), c.outcomes) << report.dump(2);
    const json& summary = report["summary"];
    EXPECT_EQ(summary["passed"], c.exit_status == 0);
    EXPECT_EQ(summary["machine_stopped_after"], c.machine_stopped_after);
    const json& disagreements = summary["disagreements"];
    if (c.disagreement) {
      // Searched in the dumped list, so the text may be in any entry and other disagreements may
      // stand beside it.
      EXPECT_NE(disagreements.dump().find(c.disagreement), std::string::npos) << disagreements.dump();
    } else {
      EXPECT_TRUE(disagreements.empty()) << disagreements.dump();
    }
    const std::string junit = ReadFile(dir.path() + "/r.xml");
    // The JUnit report must agree with the exit status both ways: a failure element when the run
    // fails, none when it passes.
    EXPECT_EQ(junit.find("<failure") == std::string::npos, c.exit_status == 0) << junit;
  }
}

}  // namespace
}  // namespace cycle_monitor_test
