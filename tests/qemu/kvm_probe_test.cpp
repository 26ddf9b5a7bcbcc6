// The KVM probe on stand-in QEMUs: a firmware that reaches its console means
// KVM works; QEMU's KVM error, its early end or silence means it does not,
// and nothing the probe started is left running.
#include "tools/qemu/kvm_probe.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace qemu_kit {
namespace {

namespace fs = std::filesystem;

TEST(KvmProbeTest, TellsAWorkingKvmFromOneThatCannotRunTheFirmware) {
  std::string name = (fs::temp_directory_path() / "kvm-probe-test.XXXXXX").string();
  const std::string dir = mkdtemp(name.data());
  const std::string pid_file = dir + "/pid";
  const struct {
    const char* what;
    const char* script;
    bool works;
  } rows[] = {
      {"console output", "printf '\\033[2J'; sleep 30", true},
      {"KVM error", "echo 'KVM internal error. Suberror: 1' >&2; echo 'emulation failure' >&2; sleep 30", false},
      {"early end", "echo 'qemu: could not load PC BIOS' >&2; exit 1", false},
      {"silence", "sleep 30", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string fake = dir + "/qemu";
    {
      std::ofstream script(fake);
      script << "#!/bin/sh\necho $$ > '" << pid_file << "'\n" << row.script << "\n";
    }
    fs::permissions(fake, fs::perms::owner_all);
    fs::remove(pid_file);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(KvmRunsFirmware(fake, {"/code.fd", "/vars.fd", false}, 1.0), row.works);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    std::ifstream pid_text(pid_file);
    pid_t pid = 0;
    ASSERT_TRUE(pid_text >> pid);
    // Stopped with its group, and reaped: no such process any more.
    EXPECT_NE(kill(pid, 0), 0);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qemu_kit
