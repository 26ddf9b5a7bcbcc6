// End-to-end: what the machine sees of the firmware, on OVMF in QEMU, with
// timing=on, devices=on and the journal: the lines before each countdown,
// the same figures in the journal, and a USB stick unplugged over QMP in one
// cycle's countdown and plugged back in the next, which the device check
// finds in exactly the boot after each, in the USB and block classes alone;
// the monitor, reading that console back and the journal, fails that cycle
// alone as a device change.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/countdown_prompt.h"
#include "tests/cycle_monitor/cli/run_program.h"
#include "tests/e2e/journal_image.h"
#include "tests/e2e/qemu_machine.h"
#include "tools/cycle-monitor/consoles/journal_cycles.h"
#include "tools/cycle-monitor/evidence/cycle_text.h"
#include "tools/journal/journal_reader.h"
#include "tools/qemu/qemu_command_line.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using countdown_test::PromptLine;

constexpr auto kBootTime = 90s;
constexpr auto kCountdownTime = 30s;

Clock::time_point In(Clock::duration step) { return Clock::now() + step; }

// cycle-monitor's JSON report of `console` (a --replay FILE or a --journal
// IMAGE): each cycle's outcome and reason, as "outcome: reason".
std::vector<std::string> MonitorCycles(const std::string& console, const std::string& argument,
                                       const std::string& dir) {
  const std::string report = dir + "/" + console.substr(2) + ".json";
  const cycle_monitor_test::ProgramResult result =
      cycle_monitor_test::RunProgram({CYCLE_MONITOR, console, argument, "--json", report}, dir);
  EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
  std::ifstream in(report);
  const nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
  std::vector<std::string> cycles;
  if (!json.is_object() || !json["cycles"].is_array()) {
    ADD_FAILURE() << "no report from " << console << ": " << result.err;
    return cycles;
  }
  for (const nlohmann::json& cycle : json["cycles"]) {
    cycles.push_back(cycle["outcome"].get<std::string>() + ": " + cycle.value("reason", std::string()));
  }
  return cycles;
}

std::string Line(const std::string& serial, std::size_t at) {
  const std::size_t end = serial.find("\r\n", at);
  return serial.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

class FirmwareViewBootTest : public ::testing::Test {
 protected:
  std::string CaseDir() const {
    return std::string(E2E_STATE_DIR) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    if (HasFailure() && machine_) std::cout << machine_->Report();
    machine_.reset();
  }
  JournalImage image_;
  std::unique_ptr<QemuMachine> machine_;
};

// Four boots: the stick is unplugged in boot 2's countdown and plugged back
// in boot 3's; boots 1, 2 and 4 see the same devices, boot 3 lacks the stick.
TEST_F(FirmwareViewBootTest, AStickUnpluggedInOneCycleIsFoundInTheNext) {
  const auto started = Clock::now();
  std::string error;
  ASSERT_TRUE(
      image_.Make(E2E_IMAGE, CaseDir() + "/disk.img", 16, "journal=on\ntiming=on\ndevices=on\ncycles=4\n", error))
      << error;
  const std::string stick = CaseDir() + "/stick.img";
  // A blank 1 MiB stick: block I/O needs no file system.
  { std::ofstream(stick, std::ios::binary | std::ios::trunc); }
  std::filesystem::resize_file(stick, 1024 * 1024);
  MachineOptions options;
  options.disk_image = image_.path();
  options.state_dir = CaseDir() + "/machine";
  options.writable_image = true;
  options.usb_stick = stick;
  machine_ = std::make_unique<QemuMachine>(options);
  ASSERT_TRUE(machine_->Start(&error)) << error;

  const std::string timingHead = "reboot-stress: firmware boot ";
  const std::string devicesHead = "reboot-stress: devices ";
  std::vector<journal::DeviceInventory> seen;
  std::size_t from = 0;
  for (int boot = 1; boot <= 4; ++boot) {
    SCOPED_TRACE("boot " + std::to_string(boot));
    const std::size_t timing = machine_->WaitForSerial(timingHead, from, In(kBootTime));
    ASSERT_NE(timing, std::string::npos);
    const std::size_t devices = machine_->WaitForSerial(devicesHead, timing, In(kCountdownTime));
    ASSERT_NE(devices, std::string::npos);
    const std::size_t prompt = machine_->WaitForSerial(PromptLine(5), devices, In(kCountdownTime));
    ASSERT_NE(prompt, std::string::npos) << "both lines come before the countdown";
    const std::optional<journal::TimingLine> timingLine = journal::ParseTimingLine(Line(machine_->serial(), timing));
    ASSERT_TRUE(timingLine.has_value()) << Line(machine_->serial(), timing);
    const std::optional<journal::DeviceInventory> inventory =
        journal::ParseDevicesLine(Line(machine_->serial(), devices));
    ASSERT_TRUE(inventory.has_value()) << Line(machine_->serial(), devices);
    seen.push_back(*inventory);
    std::cout << Line(machine_->serial(), timing) << "\n" << Line(machine_->serial(), devices) << "\n";
    // The stick goes in boot 2's countdown and comes back in boot 3's.
    if (boot == 2) ASSERT_TRUE(machine_->MonitorCommand(std::string("device_del ") + qemu_kit::kUsbStickId, In(10s)));
    if (boot == 3) {
      ASSERT_TRUE(machine_->MonitorCommand("device_add " + qemu_kit::UsbStickDevice(), In(10s)));
    }
    ASSERT_TRUE(machine_->WaitForResets(static_cast<std::size_t>(boot), In(kCountdownTime)));
    from = machine_->resets().back().serial_offset;
  }
  ASSERT_NE(machine_->WaitForSerial("reboot-stress: stopped after 4 cycles", from, In(kBootTime)), std::string::npos);
  machine_->Observe(3s);  // the stop record is written after the line
  machine_->KillNow();

  // Boots 1, 2 and 4 alike; boot 3 differs in the USB and block classes only.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1], seen[0]) << "no difference over a clean cycle";
  EXPECT_EQ(seen[3], seen[0]) << "the stick is back";
  EXPECT_GE(seen[0][2].handles, 1u) << "the stick's USB I/O";
  for (std::size_t c = 0; c < 5; ++c) {
    SCOPED_TRACE(seen[0][c].name);
    if (seen[0][c].name == "usb" || seen[0][c].name == "blk") {
      EXPECT_LT(seen[2][c].handles, seen[0][c].handles);
      EXPECT_NE(seen[2][c].hash, seen[0][c].hash);
    } else {
      EXPECT_EQ(seen[2][c], seen[0][c]);
    }
  }

  // The journal holds the same figures, in both records of each boot.
  journal::Contents contents;
  ASSERT_TRUE(image_.Read(contents, error)) << error;
  ASSERT_EQ(contents.history.size(), 9u);  // 4 boots' two marks and the stop
  for (const journal::Record& record : contents.history) {
    ASSERT_TRUE(record.devices.has_value()) << record.seq;
    ASSERT_TRUE(record.timing.has_value()) << record.seq;
    if (record.boot <= 4) EXPECT_EQ(*record.devices, seen[record.boot - 1]) << record.seq;
  }

  // The monitor finds the same, from the console and from the journal: cycle
  // 3 alone fails, naming the USB and block classes and no other.
  const std::string console_log = CaseDir() + "/console.txt";
  std::ofstream(console_log, std::ios::binary | std::ios::trunc) << machine_->serial();
  for (const auto& [console, argument] : {std::pair<std::string, std::string>{"--replay", console_log},
                                          std::pair<std::string, std::string>{"--journal", image_.path()}}) {
    SCOPED_TRACE(console);
    const std::vector<std::string> cycles = MonitorCycles(console, argument, CaseDir());
    ASSERT_EQ(cycles.size(), 4u);
    for (std::size_t i = 0; i < cycles.size(); ++i) {
      if (i == 2) continue;
      EXPECT_EQ(cycles[i].rfind("reset: ", 0), 0u) << "cycle " << i + 1 << ": " << cycles[i];
    }
    const std::string& changed = cycles[2];
    EXPECT_EQ(changed.rfind("device-change: devices differ from the baseline (cycle 1): blk ", 0), 0u) << changed;
    EXPECT_NE(changed.find("; usb "), std::string::npos) << changed;
    for (const char* same : {"pci ", "net ", "gop "}) EXPECT_EQ(changed.find(same), std::string::npos) << changed;
  }

  // The monitor's reading of the same journal: every cycle has its boot's
  // figures, from the counter at entry, as OVMF publishes no FPDT.
  const cycle_monitor::JournalRun run = cycle_monitor::ReadJournalRun(contents, 4);
  ASSERT_EQ(run.cycles.size(), 4u);
  for (const cycle_monitor::CycleRecord& cycle : run.cycles) {
    SCOPED_TRACE("cycle " + std::to_string(cycle.number));
    ASSERT_TRUE(cycle.firmware_boot.has_value());
    EXPECT_EQ(cycle.firmware_boot->source, "tsc");
    EXPECT_TRUE(cycle.firmware_boot->application_ms.has_value());
    std::cout << "cycle " << cycle.number << ": " << cycle_monitor::FirmwareBootText(*cycle.firmware_boot) << "\n";
  }
  std::cout << "four boots with the stick unplugged and back: "
            << std::chrono::duration<double>(Clock::now() - started).count() << " s\n";
}

}  // namespace
}  // namespace e2e
