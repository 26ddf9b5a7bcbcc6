// End to end: cycle-monitor boots the real disk image in QEMU on OVMF,
// counts the reboot cycle and stops it with ESC; and catches a machine that
// never shows a prompt.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/cycle_monitor/run_program.h"

namespace cycle_monitor_test {
namespace {

using nlohmann::json;

TEST(QemuEndToEndTest, TwoCyclesThenAConfirmedStop) {
  ASSERT_TRUE(std::filesystem::exists(REBOOT_STRESS_IMAGE)) << "build the disk image first (make)";
  TempDir dir;
  const auto result = RunProgram({CYCLE_MONITOR, "--qemu", REBOOT_STRESS_IMAGE, "--cycles", "2", "--hang-timeout", "90",
                                  "--json", dir.path() + "/r.json", "--log-dir", dir.path() + "/logs"},
                                 dir.path());
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
  const json report = json::parse(ReadFile(dir.path() + "/r.json"));
  const json& cycles = report["cycles"];
  ASSERT_EQ(cycles.size(), 3u) << report.dump(2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cycles[i]["cycle"], i + 1);
    EXPECT_EQ(cycles[i]["outcome"], "reset");
    EXPECT_EQ(cycles[i]["prompts"], json({5, 4, 3, 2, 1}));
    ASSERT_TRUE(cycles[i]["boot_time_s"].is_number());
    EXPECT_GT(cycles[i]["boot_time_s"].get<double>(), 0.0);
  }
  EXPECT_EQ(cycles[2]["outcome"], "stopped");
  EXPECT_EQ(cycles[2]["prompts"][0], 5);
  EXPECT_LT(cycles[2]["prompts"].size(), 5u);  // ESC ended the countdown early
  EXPECT_EQ(report["summary"]["stop"]["confirmed"], true);
  EXPECT_EQ(report["summary"]["passed"], true);
  const std::string console = ReadFile(dir.path() + "/logs/console.log");
  EXPECT_NE(console.find("] Press ESC in 1 second to terminal stress..."), std::string::npos);
}

TEST(QemuEndToEndTest, DiskWithoutTheApplicationIsAHangWithinTheTimeout) {
  TempDir dir;
  // A blank disk: the firmware boots, finds nothing to start and never
  // shows the prompt.
  const std::string disk = dir.path() + "/blank.img";
  std::ofstream(disk, std::ios::binary).close();
  std::filesystem::resize_file(disk, 4 << 20);
  constexpr double kTimeout = 20;
  const auto result = RunProgram({CYCLE_MONITOR, "--qemu", disk, "--hang-timeout", "20", "--json",
                                  dir.path() + "/r.json", "--log-dir", dir.path() + "/logs"},
                                 dir.path());
  EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
  EXPECT_LT(result.seconds, kTimeout + 15);  // found at the timeout, QEMU stopped promptly
  const json report = json::parse(ReadFile(dir.path() + "/r.json"));
  ASSERT_EQ(report["cycles"].size(), 1u) << report.dump(2);
  EXPECT_EQ(report["cycles"][0]["outcome"], "hang");
  EXPECT_EQ(report["cycles"][0]["reason"], "no prompt within 20 s after power-on");
  const double found_at = report["cycles"][0]["ended_at_s"].get<double>();
  EXPECT_GE(found_at, kTimeout);
  EXPECT_LT(found_at, kTimeout + 2);
  // The failed cycle's log holds what the firmware said instead.
  EXPECT_NE(ReadFile(dir.path() + "/logs/cycle-000001-hang.log").find("BdsDxe"), std::string::npos);
}

}  // namespace
}  // namespace cycle_monitor_test
