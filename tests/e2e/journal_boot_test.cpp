// End-to-end: the journal on the real image in QEMU, on a writable copy of
// the disk image as on a stick. The journal is read back out of the image
// with mtools and the host's reader.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/countdown_contract.h"
#include "app/journal_layout.h"
#include "tests/countdown_prompt.h"
#include "tests/e2e/journal_image.h"
#include "tests/e2e/qemu_machine.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using countdown_test::PromptLine;

constexpr auto kBootTime = 90s;
constexpr auto kCountdownTime = 30s;
const std::string kGreeting = "reboot-stress: journal: boot ";

class JournalBootTest : public ::testing::Test {
 protected:
  std::string CaseDir() const {
    return std::string(E2E_STATE_DIR) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  void MakeImage(const std::string& built, std::uint64_t records, const std::string& settings) {
    std::string error;
    ASSERT_TRUE(image_.Make(built, CaseDir() + "/disk.img", records, settings, error)) << error;
  }

  void Boot(bool secure_boot = false) {
    MachineOptions options;
    options.disk_image = image_.path();
    options.state_dir = CaseDir() + "/machine";
    options.secure_boot = secure_boot;
    options.writable_image = true;
    machine_ = std::make_unique<QemuMachine>(options);
    std::string error;
    ASSERT_TRUE(machine_->Start(&error)) << error;
  }

  // QEMU ends, so that everything the guest wrote is in the image file.
  void PowerOff() {
    if (machine_) machine_->KillNow();
  }

  journal::Contents ReadJournal() const {
    journal::Contents contents;
    std::string error;
    EXPECT_TRUE(image_.Read(contents, error)) << error;
    return contents;
  }

  void TearDown() override {
    if (HasFailure() && machine_) std::cout << machine_->Report();
    machine_.reset();
  }

  static Clock::time_point In(Clock::duration step) { return Clock::now() + step; }

  JournalImage image_;
  std::unique_ptr<QemuMachine> machine_;
};

// cycles=5 in the settings file: the machine resets five times, then stops
// by itself with no key typed, and says so; its journal shows the five
// resets and the stop; and the volume's allocation never changed.
TEST_F(JournalBootTest, CyclesStopsTheRunByItself) {
  ASSERT_NO_FATAL_FAILURE(MakeImage(E2E_IMAGE, 64, "journal=on\ncycles=5\n"));
  const std::string allocation = image_.Allocation();
  ASSERT_NO_FATAL_FAILURE(Boot());
  const std::string stop = "reboot-stress: stopped after 5 cycles (cycles=5)";
  const std::size_t stopped = machine_->WaitForSerial(stop, 0, In(6 * (kBootTime + kCountdownTime)));
  ASSERT_NE(stopped, std::string::npos) << "the run never stopped by itself";
  EXPECT_EQ(machine_->resets().size(), 5u);
  machine_->Observe(3s);
  EXPECT_EQ(machine_->resets().size(), 5u) << "a reset after the stop";
  // First prompt to reset, each cycle: the journal's share is in it.
  const std::string& serial = machine_->serial();
  std::size_t from = 0;
  for (const ResetEvent& reset : machine_->resets()) {
    const std::size_t prompt = serial.find(PromptLine(countdown::kFirstPromptSeconds), from);
    if (prompt < reset.serial_offset) {
      std::cout << "first prompt to reset with the journal: "
                << std::chrono::duration<double>(reset.when - machine_->ArrivalOf(prompt)).count() << " s\n";
    }
    from = reset.serial_offset;
  }
  PowerOff();

  const journal::Contents contents = ReadJournal();
  EXPECT_EQ(contents.Resets(), 5u);
  EXPECT_TRUE(contents.Stopped());
  ASSERT_EQ(contents.history.size(), 11u);
  EXPECT_EQ(contents.history.back().end, journal_layout::kEndCycles);
  EXPECT_EQ(contents.history.back().boot, 6u);
  EXPECT_EQ(contents.torn, std::vector<std::uint64_t>{});
  EXPECT_EQ(contents.unexpected.size(), 0u);
  for (const journal::Record& record : contents.history) {
    if (record.mark == journal_layout::kMarkResetIssued) EXPECT_EQ(record.end, journal_layout::kEndTimeout);
  }
  EXPECT_EQ(image_.Allocation(), allocation) << "the FAT, the journal's clusters or its size changed";
}

// A reset from outside in the middle of a countdown: the boot never wrote its
// reset mark, and the next boot says it ended unexpectedly.
TEST_F(JournalBootTest, ASystemResetMidCountdownIsAnUnexpectedEnd) {
  ASSERT_NO_FATAL_FAILURE(MakeImage(E2E_IMAGE, 64, "journal=on\n"));
  ASSERT_NO_FATAL_FAILURE(Boot());
  const std::size_t fourth = machine_->WaitForSerial(PromptLine(4), 0, In(kBootTime));
  ASSERT_NE(fourth, std::string::npos);
  ASSERT_TRUE(machine_->MonitorCommand("system_reset", In(10s)));
  const std::string line = "reboot-stress: journal: boot 1 ended unexpectedly, before its reset";
  ASSERT_NE(machine_->WaitForSerial(line, fourth, In(kBootTime)), std::string::npos);
  ASSERT_NE(machine_->WaitForSerial(PromptLine(5), fourth, In(kCountdownTime)), std::string::npos);
  PowerOff();
  const journal::Contents contents = ReadJournal();
  ASSERT_EQ(contents.unexpected.size(), 1u);
  EXPECT_EQ(contents.unexpected[0].boot, 1u);
  ASSERT_GE(contents.history.size(), 2u);
  EXPECT_EQ(contents.history[1].boot, 2u);
  EXPECT_EQ(contents.history[1].prev, journal_layout::kPrevUnexpected);
}

// QEMU killed at random moments, as a power cut: whatever the moment, every
// record read back is whole and in sequence, and at most the one being
// written is torn. The moments are seeded, so a failure can be replayed.
TEST_F(JournalBootTest, KilledAtRandomMomentsNoRecordIsMisread) {
  constexpr int kRuns = 20;
  const unsigned seed = 20241217;
  std::mt19937 random(seed);
  // From the application's greeting (its start record flushed) to a little
  // past its reset: the writes, the countdown, the reset and early firmware.
  std::uniform_int_distribution<int> moment_ms(0, 7000);
  ASSERT_NO_FATAL_FAILURE(MakeImage(E2E_IMAGE, 16, "journal=on\n"));
  std::uint64_t boots_seen = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run) + " of seed " + std::to_string(seed));
    ASSERT_NO_FATAL_FAILURE(Boot());
    ASSERT_NE(machine_->WaitForSerial(kGreeting, 0, In(kBootTime)), std::string::npos);
    machine_->Observe(std::chrono::milliseconds(moment_ms(random)));
    PowerOff();
    const journal::Contents contents = ReadJournal();
    EXPECT_LE(contents.torn.size(), 1u);
    EXPECT_EQ(contents.missing, std::vector<std::uint64_t>{});
    for (std::size_t i = 1; i < contents.history.size(); ++i) {
      EXPECT_EQ(contents.history[i].seq, contents.history[i - 1].seq + 1);
      EXPECT_GE(contents.history[i].boot, contents.history[i - 1].boot);
    }
    ASSERT_NE(contents.Newest(), nullptr);
    // The greeting comes just before the start record's write, which the
    // kill may cut: this boot's record may be missing, never an older one.
    EXPECT_GE(contents.Newest()->boot, boots_seen);
    boots_seen = contents.Newest()->boot;
    machine_.reset();
  }
}

// The signed image under Secure Boot keeps its journal too.
TEST_F(JournalBootTest, SecureBootKeepsTheJournal) {
  ASSERT_NO_FATAL_FAILURE(MakeImage(E2E_SIGNED_IMAGE, 16, "journal=on\n"));
  ASSERT_NO_FATAL_FAILURE(Boot(/*secure_boot=*/true));
  ASSERT_TRUE(machine_->WaitForResets(1, In(kBootTime + kCountdownTime)));
  PowerOff();
  const journal::Contents contents = ReadJournal();
  ASSERT_EQ(contents.history.size(), 2u);
  EXPECT_EQ(contents.history[1].mark, journal_layout::kMarkResetIssued);
}

// A benchmark, not a test (run with --gtest_also_run_disabled_tests): first
// prompt to reset over a few cycles, without the journal and with it.
TEST_F(JournalBootTest, DISABLED_FirstPromptToResetWithAndWithoutTheJournal) {
  for (const std::string settings : {"", "journal=on\n"}) {
    ASSERT_NO_FATAL_FAILURE(MakeImage(E2E_IMAGE, 64, settings));
    ASSERT_NO_FATAL_FAILURE(Boot());
    ASSERT_TRUE(machine_->WaitForResets(4, In(4 * (kBootTime + kCountdownTime))));
    const std::string& serial = machine_->serial();
    std::size_t from = 0;
    for (const ResetEvent& reset : machine_->resets()) {
      const std::size_t prompt = serial.find(PromptLine(countdown::kFirstPromptSeconds), from);
      if (prompt < reset.serial_offset) {
        std::cout << (settings.empty() ? "without" : "with") << " the journal, first prompt to reset: "
                  << std::chrono::duration<double>(reset.when - machine_->ArrivalOf(prompt)).count() << " s\n";
      }
      from = reset.serial_offset;
    }
    PowerOff();
    machine_.reset();
  }
}

}  // namespace
}  // namespace e2e
