// QEMU's command line as the monitor builds it: the firmware code read-only,
// a private writable variable store, the console on stdio, no network, and
// paths that cannot smuggle in options of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qemu.h"

namespace cycle_monitor {
namespace {

// Matches only where `value` directly follows `option`, and tries every position because options
// such as -drive repeat with different values.
bool HasPair(const std::vector<std::string>& args, const std::string& option, const std::string& value) {
  // Comparing `i + 1` keeps args[i + 1] in range, and an empty list skips the loop, where an
  // unsigned `size() - 1` would wrap around.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == option && args[i + 1] == value) return true;
  }
  return false;
}

TEST(QemuArgumentsTest, BootsTheImageWithAPrivateVariableStore) {
  const OvmfFiles ovmf{"/usr/share/OVMF/OVMF_CODE_4M.fd", "/usr/share/OVMF/OVMF_VARS_4M.fd"};
  const auto args = QemuArguments("/usr/bin/qemu-system-x86_64", "/images/disk.img", ovmf, "/tmp/w/VARS.fd",
                                  "/tmp/w/qmp.sock", "tcg");
  EXPECT_EQ(args.front(), "/usr/bin/qemu-system-x86_64");
  EXPECT_TRUE(HasPair(args, "-accel", "tcg"));
  EXPECT_TRUE(HasPair(args, "-serial", "stdio"));
  EXPECT_TRUE(HasPair(args, "-net", "none"));
  EXPECT_TRUE(HasPair(args, "-display", "none"));
  EXPECT_TRUE(HasPair(args, "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=/usr/share/OVMF/OVMF_CODE_4M.fd"));
  // Values are compared whole, so a readonly=on here would fail the match: the firmware must be
  // able to write its variables to unit 1.
  EXPECT_TRUE(HasPair(args, "-drive", "if=pflash,format=raw,unit=1,file=/tmp/w/VARS.fd"));
  EXPECT_TRUE(HasPair(args, "-drive", "if=none,id=disk0,format=raw,readonly=on,file=/images/disk.img"));
  EXPECT_TRUE(HasPair(args, "-qmp", "unix:/tmp/w/qmp.sock,server=on,wait=off"));
  // The packaged variable store itself is never handed to QEMU.
  for (const std::string& arg : args) EXPECT_EQ(arg.find("OVMF_VARS_4M.fd"), std::string::npos) << arg;
}

TEST(QemuArgumentsTest, CommasInPathsAreEscaped) {
  EXPECT_EQ(QemuValue("plain"), "plain");
  EXPECT_EQ(QemuValue("a,format=qcow2"), "a,,format=qcow2");
  // Each comma is doubled on its own, so two adjacent ones become four; QEMU reads a doubled comma
  // as one literal comma.
  EXPECT_EQ(QemuValue(",,"), ",,,,");
  const auto args = QemuArguments("qemu", "/x/disk.img,readonly=off", {"/c,d", "/v"}, "/t/v", "/t/q", "kvm");
  // With a single comma, QEMU would take readonly=off as another setting of the drive,
  // contradicting the readonly=on before it.
  EXPECT_TRUE(HasPair(args, "-drive", "if=none,id=disk0,format=raw,readonly=on,file=/x/disk.img,,readonly=off"));
  EXPECT_TRUE(HasPair(args, "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=/c,,d"));
}

TEST(FindOvmfTest, WantsBothFilesWhenEitherIsGiven) {
  QemuSetup setup;
  setup.ovmf_code = "/usr/share/OVMF/OVMF_CODE_4M.fd";
  OvmfFiles files;
  std::string error;
  EXPECT_FALSE(FindOvmf(setup, files, error));
  EXPECT_EQ(error, "give both --ovmf-code and --ovmf-vars");
  setup.ovmf_vars = "/nonexistent/VARS.fd";
  // Both paths are set now, so the pairing check passes and the failure comes from the unreadable
  // file.
  EXPECT_FALSE(FindOvmf(setup, files, error));
  EXPECT_NE(error.find("cannot read the firmware file"), std::string::npos) << error;
}

}  // namespace
}  // namespace cycle_monitor
