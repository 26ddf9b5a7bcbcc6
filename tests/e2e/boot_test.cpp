// End-to-end: the real image on the ovmf package's UEFI firmware in QEMU.
// Each case boots a fresh machine (a new copy of the variable store), watches
// the serial console and the platform resets, and types keys the way an
// operator would. A failing case prints the serial log.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/countdown_contract.h"
#include "tests/countdown_prompt.h"
#include "tests/e2e/qemu_machine.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using countdown_test::PromptLine;
using countdown_test::WholeCountdown;

// Once the application returns, the firmware's boot manager reports the next
// option it tries on the console.
constexpr std::string_view kNextBootChoice = "BdsDxe: loading ";

// Bounds of single steps under software emulation on a busy host: a fresh
// boot to the first prompt took up to 22 s in measurements, a countdown 5 s.
constexpr auto kBootTime = 90s;
constexpr auto kCountdownTime = 30s;

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

class BootTest : public ::testing::Test {
 protected:
  void Boot(const std::string& image, bool secure_boot, Clock::duration budget) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    MachineOptions options;
    options.disk_image = image;
    options.state_dir = std::string(E2E_STATE_DIR) + "/" + info->name();
    options.secure_boot = secure_boot;
    deadline_ = Clock::now() + budget;
    machine_ = std::make_unique<QemuMachine>(options);
    std::string error;
    ASSERT_TRUE(machine_->Start(&error)) << error;
  }

  void TearDown() override {
    if (HasFailure() && machine_) std::cout << machine_->Report();
  }

  std::vector<int> SecondsBetween(std::size_t from, std::size_t to) const {
    return SecondsOf(FindPrompts(machine_->serial(), from, to));
  }

  // The application returned to the firmware: its boot manager moved on,
  // no reset followed, and the application did not start again.
  void ExpectReturnedToFirmware(std::size_t first_prompt) {
    const std::size_t next = machine_->WaitForSerial(kNextBootChoice, first_prompt, Within(kCountdownTime));
    ASSERT_NE(next, std::string::npos) << "the firmware never went on to another boot option";
    machine_->Observe(3s);
    EXPECT_TRUE(machine_->resets().empty()) << "the platform was reset after ESC";
    EXPECT_TRUE(FindPrompts(machine_->serial(), next, std::string::npos).empty()) << "a countdown followed the return";
  }

  // A step's deadline: its own bound, within the whole case's budget.
  Clock::time_point Within(Clock::duration step) const { return std::min(deadline_, Clock::now() + step); }

  std::unique_ptr<QemuMachine> machine_;
  Clock::time_point deadline_;
};

// Prompts of a countdown cut short: the first ones of a whole countdown, in
// order, at least the first.
void ExpectCountdownPrefix(const std::vector<int>& seconds) {
  const std::vector<int> whole = WholeCountdown();
  ASSERT_FALSE(seconds.empty());
  ASSERT_LE(seconds.size(), whole.size());
  for (std::size_t i = 0; i < seconds.size(); ++i) EXPECT_EQ(seconds[i], whole[i]) << "prompt " << i;
}

TEST_F(BootTest, WithoutAKeyTheCountdownResetsCycleAfterCycle) {
  ASSERT_NO_FATAL_FAILURE(Boot(E2E_IMAGE, false, 240s));
  const std::string& serial = machine_->serial();
  std::size_t boot_start = 0;
  for (std::size_t cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle + 1));
    const std::size_t first = machine_->WaitForSerial(countdown::kPromptHead, boot_start, Within(kBootTime));
    ASSERT_NE(first, std::string::npos) << "no countdown on this boot";
    ASSERT_TRUE(machine_->WaitForResets(cycle + 1, Within(kCountdownTime))) << "no reset after the countdown";
    const ResetEvent& reset = machine_->resets()[cycle];
    const auto prompts = FindPrompts(serial, boot_start, reset.serial_offset);
    ASSERT_EQ(SecondsOf(prompts), WholeCountdown());
    // Nothing is printed between the last prompt and the reset...
    EXPECT_EQ(prompts.back().offset + PromptLine(countdown::kLastPromptSeconds).size(), reset.serial_offset);
    // ...and the reset comes after five one-second waits (loose bound: the
    // arrival times carry the host's scheduling noise).
    EXPECT_GE(reset.when - machine_->ArrivalOf(prompts.front().offset), 4s);
    boot_start = reset.serial_offset;
  }
  // Both resets lead to a new countdown; the time from a reset to the next
  // first prompt is the firmware's share of a cycle.
  ASSERT_NE(machine_->WaitForSerial(countdown::kPromptHead, boot_start, Within(kBootTime)), std::string::npos)
      << "no countdown after the second reset";
  for (std::size_t cycle = 0; cycle < 2; ++cycle) {
    const ResetEvent& reset = machine_->resets()[cycle];
    const double seconds =
        Seconds(machine_->ArrivalOf(serial.find(countdown::kPromptHead, reset.serial_offset)) - reset.when);
    std::cout << "reset " << cycle + 1 << " to next first prompt: " << seconds << " s\n";
    RecordProperty("reset_to_first_prompt_s_" + std::to_string(cycle + 1), std::to_string(seconds));
  }
}

// OVMF's serial terminal holds a lone ESC byte for about two seconds, in case
// it starts an escape sequence (ESC [ A is the Up key: measured, "[A" 2.0 s
// after ESC still made Up, 2.2 s later left ESC alone). So the byte is sent
// alone, the line is left quiet, and the key is read one to three passes later.
TEST_F(BootTest, EscOnTheSerialLineStopsTheCycle) {
  ASSERT_NO_FATAL_FAILURE(Boot(E2E_IMAGE, false, 120s));
  const std::size_t first = machine_->WaitForSerial(PromptLine(5), 0, Within(kBootTime));
  ASSERT_NE(first, std::string::npos) << "the countdown never started";
  machine_->TypeOnSerial(std::string(1, countdown::kEscByte));
  ASSERT_NO_FATAL_FAILURE(ExpectReturnedToFirmware(first));
  ExpectCountdownPrefix(SecondsBetween(0, machine_->serial().find(kNextBootChoice, first)));
}

TEST_F(BootTest, EscSentWithTheMonitorsSendkeyStopsTheCycle) {
  ASSERT_NO_FATAL_FAILURE(Boot(E2E_IMAGE, false, 120s));
  const std::size_t fourth = machine_->WaitForSerial(PromptLine(4), 0, Within(kBootTime));
  ASSERT_NE(fourth, std::string::npos) << "the countdown never reached 4";
  ASSERT_TRUE(machine_->MonitorCommand("sendkey esc", Within(10s)));
  ASSERT_NO_FATAL_FAILURE(ExpectReturnedToFirmware(fourth));
  // The key arrived during the second pass, so that pass's read ends it.
  EXPECT_EQ(SecondsBetween(0, machine_->serial().find(kNextBootChoice, fourth)), (std::vector<int>{5, 4}));
}

TEST_F(BootTest, ALetterKeyEndsTheCountdownAfterThatPassAndResets) {
  ASSERT_NO_FATAL_FAILURE(Boot(E2E_IMAGE, false, 120s));
  const std::size_t third = machine_->WaitForSerial(PromptLine(3), 0, Within(kBootTime));
  ASSERT_NE(third, std::string::npos) << "the countdown never reached 3";
  machine_->TypeOnSerial("a");
  ASSERT_TRUE(machine_->WaitForResets(1, Within(kCountdownTime))) << "no reset after the letter key";
  const std::size_t reset_at = machine_->resets()[0].serial_offset;
  EXPECT_EQ(SecondsBetween(0, reset_at), (std::vector<int>{5, 4, 3}));
  // The cycle goes on: the next boot counts down again.
  EXPECT_NE(machine_->WaitForSerial(PromptLine(5), reset_at, Within(kBootTime)), std::string::npos)
      << "no countdown after the reset";
}

TEST_F(BootTest, SecureBootRunsTheSignedImage) {
  ASSERT_NO_FATAL_FAILURE(Boot(E2E_SIGNED_IMAGE, true, 150s));
  ASSERT_TRUE(machine_->WaitForResets(1, Within(kBootTime + kCountdownTime)))
      << "the signed image did not run its countdown to a reset";
  EXPECT_EQ(SecondsBetween(0, machine_->resets()[0].serial_offset), WholeCountdown());
}

TEST_F(BootTest, SecureBootRefusesTheUnsignedImage) {
  ASSERT_NO_FATAL_FAILURE(Boot(E2E_IMAGE, true, 150s));
  const std::size_t failed = machine_->WaitForSerial("BdsDxe: failed to load ", 0, Within(kBootTime));
  ASSERT_NE(failed, std::string::npos) << "the firmware did not refuse the disk's boot option";
  const std::size_t line_end = machine_->WaitForSerial("\r\n", failed, Within(5s));
  ASSERT_NE(line_end, std::string::npos);
  const std::string& serial = machine_->serial();
  // The image check fails and LoadImage reports it as EFI_ACCESS_DENIED.
  const std::string line = serial.substr(failed, line_end - failed);
  EXPECT_NE(line.find("Access Denied"), std::string::npos) << line;
  machine_->Observe(3s);
  EXPECT_TRUE(FindPrompts(serial, 0, std::string::npos).empty()) << "the unsigned image ran";
  EXPECT_TRUE(machine_->resets().empty());
}

}  // namespace
}  // namespace e2e
