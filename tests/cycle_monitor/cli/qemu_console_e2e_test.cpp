// End to end: cycle-monitor boots the real disk image in QEMU on OVMF,
// counts the reboot cycle and stops it with ESC; does the same on QEMU's own
// telnet server; and catches a machine that never shows a prompt.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/countdown_prompt.h"
#include "tests/cycle_monitor/cli/run_program.h"
#include "tools/process/child_process.h"

namespace cycle_monitor_test {
namespace {

using nlohmann::json;

int FreeLoopbackPort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
  close(probe);
  return ntohs(address.sin_port);
}

bool Connects(int port) {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return connected;
}

// The image booted by qemu-boot with its console on a loopback telnet port;
// stopped (and QEMU with it) when the test ends, or dies with the test.
class TelnetBoard {
 public:
  TelnetBoard(const std::string& state_dir, int port) {
    const int log = open((state_dir + "/qemu-boot.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    child_process::SpawnOptions spawn;
    spawn.stdout_fd = log;
    spawn.stderr_fd = log;
    spawn.die_with_parent = true;
    std::string error;
    if (!child_process::Spawn({QEMU_BOOT, "--fresh-vars", "--serial-telnet", "127.0.0.1:" + std::to_string(port),
                               REBOOT_STRESS_IMAGE, state_dir},
                              spawn, pid_, error)) {
      pid_ = -1;
    }
    close(log);
  }
  ~TelnetBoard() { child_process::StopProcess(pid_, 10.0); }  // qemu-boot stops QEMU on SIGTERM
  // Waits (bounded) until the console takes connections.
  bool WaitForConsole(int port) {
    for (int i = 0; i < 300 && pid_ > 0; ++i) {
      if (child_process::PollExit(pid_)) {
        pid_ = -1;
        return false;
      }
      if (Connects(port)) return true;
      usleep(100 * 1000);
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
};

// The run's console log, replayed with no options but the log, gives the
// cycles, boot times and stop of the live run: the log carries what only the
// live run saw (QEMU's resets, ESC typed, the clock's decisions).
void ExpectReplayAgrees(const std::string& dir, const json& live) {
  const auto result =
      RunProgram({CYCLE_MONITOR, "--replay", dir + "/logs/console.log", "--json", dir + "/replay.json"}, dir);
  EXPECT_EQ(result.exit_status, live["summary"]["passed"] == true ? 0 : 1) << result.out << result.err;
  const json replayed = json::parse(ReadFile(dir + "/replay.json"));
  EXPECT_EQ(replayed["cycles"], live["cycles"]);
  EXPECT_EQ(replayed["summary"]["stop"], live["summary"]["stop"]);
  EXPECT_EQ(replayed["summary"]["passed"], live["summary"]["passed"]);
}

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
    EXPECT_EQ(cycles[i]["prompts"], json(countdown_test::WholeCountdown()));
    ASSERT_TRUE(cycles[i]["boot_time_s"].is_number());
    EXPECT_GT(cycles[i]["boot_time_s"].get<double>(), 0.0);
  }
  EXPECT_EQ(cycles[2]["outcome"], "stopped");
  EXPECT_EQ(cycles[2]["prompts"][0], 5);
  EXPECT_LT(cycles[2]["prompts"].size(), 5u);  // ESC ended the countdown early
  EXPECT_EQ(report["summary"]["stop"]["confirmed"], true);
  EXPECT_EQ(report["summary"]["passed"], true);
  const std::string console = ReadFile(dir.path() + "/logs/console.log");
  EXPECT_NE(console.find("] " + countdown_test::PromptText(1)), std::string::npos);
  ExpectReplayAgrees(dir.path(), report);
}

// The machine's own count: a copy of the image given a new journal with
// cycles=3 stops itself after its third reset with no key typed; the journal
// read back from the image afterwards tells the same run as the console.
TEST(QemuEndToEndTest, TheMachineStopsItselfAndItsJournalAgrees) {
  ASSERT_TRUE(std::filesystem::exists(REBOOT_STRESS_IMAGE)) << "build the disk image first (make)";
  TempDir dir;
  const std::string image = dir.path() + "/disk.img";
  std::filesystem::copy_file(REBOOT_STRESS_IMAGE, image);
  const auto made = RunProgram({CYCLE_MONITOR, "journal", "new", image, "--cycles", "3"}, dir.path());
  ASSERT_EQ(made.exit_status, 0) << made.out << made.err;

  const auto live = RunProgram({CYCLE_MONITOR, "--qemu", image, "--hang-timeout", "90", "--json",
                                dir.path() + "/a.json", "--log-dir", dir.path() + "/logs"},
                               dir.path());
  ASSERT_EQ(live.exit_status, 0) << live.out << live.err;
  EXPECT_EQ((live.out + live.err).find("typing ESC"), std::string::npos) << live.out << live.err;
  const json console = json::parse(ReadFile(dir.path() + "/a.json"));
  const json& a = console["summary"];
  EXPECT_EQ(a["end"], "stopped by the machine after 3 cycles") << a.dump(2);
  EXPECT_EQ(a["stop"]["requested"], false);
  EXPECT_EQ(a["resets"], 3);
  EXPECT_EQ(a["machine_stopped_after"], 3);
  EXPECT_EQ(a["disagreements"], json::array()) << a.dump(2);
  EXPECT_EQ(a["passed"], true);

  const auto read = RunProgram({CYCLE_MONITOR, "--journal", image, "--json", dir.path() + "/b.json"}, dir.path());
  EXPECT_EQ(read.exit_status, 0) << read.out << read.err;
  const json journal = json::parse(ReadFile(dir.path() + "/b.json"));
  const json& b = journal["summary"];
  EXPECT_EQ(b["resets"], 3) << b.dump(2);
  EXPECT_EQ(b["machine_stopped_after"], 3);
  EXPECT_EQ(b["disagreements"], json::array()) << b.dump(2);
  EXPECT_EQ(b["passed"], true);
  ASSERT_EQ(journal["cycles"].size(), 3u) << journal.dump(2);
  for (const json& cycle : journal["cycles"]) EXPECT_EQ(cycle["outcome"], "reset") << cycle.dump();
  // Both count the same resets: the console's cycles are the journal's.
  EXPECT_EQ(a["resets"], b["resets"]);
  EXPECT_EQ(a["machine_stopped_after"], b["machine_stopped_after"]);
  EXPECT_EQ(a["cycles"], b["cycles"]);
}

TEST(QemuEndToEndTest, CountsAndStopsOnQemusTelnetServer) {
  ASSERT_TRUE(std::filesystem::exists(REBOOT_STRESS_IMAGE)) << "build the disk image first (make)";
  TempDir dir;
  const int port = FreeLoopbackPort();
  TelnetBoard board(dir.path(), port);
  ASSERT_TRUE(board.WaitForConsole(port)) << ReadFile(dir.path() + "/qemu-boot.log");
  const auto result =
      RunProgram({CYCLE_MONITOR, "--telnet", "127.0.0.1:" + std::to_string(port), "--cycles", "1", "--hang-timeout",
                  "90", "--json", dir.path() + "/r.json", "--log-dir", dir.path() + "/logs"},
                 dir.path());
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err << ReadFile(dir.path() + "/logs/console.log");
  const json report = json::parse(ReadFile(dir.path() + "/r.json"));
  EXPECT_GE(report["summary"]["resets"].get<int>(), 1) << report.dump(2);
  EXPECT_EQ(report["summary"]["stop"]["confirmed"], true);
  // QEMU's negotiation did not reach the console log.
  const std::string console = ReadFile(dir.path() + "/logs/console.log");
  EXPECT_NE(console.find("] " + countdown_test::PromptText(1)), std::string::npos);
  EXPECT_EQ(console.find('\xff'), std::string::npos);
  ExpectReplayAgrees(dir.path(), report);
}

TEST(QemuEndToEndTest, DiskWithoutTheApplicationIsAHangWithinTheTimeout) {
  TempDir dir;
  // A blank disk: the firmware boots, finds nothing to start and never
  // shows the prompt.
  const std::string disk = dir.path() + "/blank.img";
  std::ofstream(disk, std::ios::binary).close();
  std::filesystem::resize_file(disk, 4 << 20);
  // Long enough for the firmware to say something on a busy host.
  constexpr double kTimeout = 30;
  const auto result = RunProgram({CYCLE_MONITOR, "--qemu", disk, "--hang-timeout", "30", "--json",
                                  dir.path() + "/r.json", "--log-dir", dir.path() + "/logs"},
                                 dir.path());
  EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
  EXPECT_LT(result.seconds, kTimeout + 15);  // found at the timeout, QEMU stopped promptly
  const json report = json::parse(ReadFile(dir.path() + "/r.json"));
  ASSERT_EQ(report["cycles"].size(), 1u) << report.dump(2);
  EXPECT_EQ(report["cycles"][0]["outcome"], "hang");
  EXPECT_EQ(report["cycles"][0]["reason"], "no prompt within 30 s after power-on");
  const double found_at = report["cycles"][0]["ended_at_s"].get<double>();
  EXPECT_GE(found_at, kTimeout);
  EXPECT_LT(found_at, kTimeout + 2);
  // The failed cycle's log holds what the firmware said instead.
  EXPECT_NE(ReadFile(dir.path() + "/logs/cycle-000001-hang.log").find("BdsDxe"), std::string::npos);
  // The report names exactly what was booted: 4 MiB of zeros, on the plain firmware.
  EXPECT_EQ(report["qemu"]["image"], disk);
  EXPECT_EQ(report["qemu"]["image_sha256"], "bb9f8df61474d25e71fa00722318cd387396ca1736605e1248821cc0de3d3af8");
  EXPECT_EQ(report["qemu"]["secure_boot"], false);
  EXPECT_TRUE(std::filesystem::exists(report["qemu"]["firmware_code"].get<std::string>())) << report["qemu"];
  ExpectReplayAgrees(dir.path(), report);
}

// Secure Boot refusing the unsigned image is a boot failure the moment the
// firmware says so, with its words, not a hang minutes later.
TEST(QemuEndToEndTest, SecureBootRefusalIsABootFailureAtOnce) {
  TempDir dir;
  const auto result = RunProgram({CYCLE_MONITOR, "--qemu", REBOOT_STRESS_IMAGE, "--secure-boot", "--hang-timeout",
                                  "300", "--json", dir.path() + "/r.json", "--log-dir", dir.path() + "/logs"},
                                 dir.path());
  EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
  EXPECT_LT(result.seconds, 120);
  const json report = json::parse(ReadFile(dir.path() + "/r.json"));
  ASSERT_EQ(report["cycles"].size(), 1u) << report.dump(2);
  EXPECT_EQ(report["cycles"][0]["outcome"], "boot-failure");
  EXPECT_NE(report["cycles"][0]["reason"].get<std::string>().find("Access Denied"), std::string::npos);
  EXPECT_EQ(report["summary"]["boot_failures"], 1);
  EXPECT_EQ(report["summary"]["end"], "boot failure in cycle 1");
  EXPECT_EQ(report["qemu"]["secure_boot"], true);
  EXPECT_NE(report["qemu"]["firmware_code"], report["qemu"]["firmware_vars"]);
}

// The QEMU a monitor started, found by the unique image path it was given.
std::vector<pid_t> QemuProcessesFor(const std::string& image) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = ReadFile(entry.path().string() + "/cmdline");
    for (char& c : command) {
      if (c == '\0') c = ' ';
    }
    if (command.find("qemu-system") != std::string::npos && command.find(image) != std::string::npos) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

// However the monitor ends, QEMU ends with it: a closed terminal (SIGHUP)
// also removes its work directory and leaves reports that parse; SIGKILL,
// which nothing can catch, still takes QEMU down.
TEST(QemuEndToEndTest, QemuDiesWithTheMonitorHoweverItEnds) {
  for (const int signal : {SIGHUP, SIGKILL}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    const std::string image = dir.path() + "/own-copy.img";
    std::filesystem::copy_file(REBOOT_STRESS_IMAGE, image);
    RunningProgram monitor(
        {CYCLE_MONITOR, "--qemu", image, "--json", dir.path() + "/r.json", "--log-dir", dir.path() + "/logs"},
        dir.path());
    ASSERT_TRUE(RunningProgram::WaitFor(
        [&] { return ReadFile(dir.path() + "/logs/console.log").find("BdsDxe") != std::string::npos; }, 90));
    const std::vector<pid_t> qemu = QemuProcessesFor(image);
    ASSERT_EQ(qemu.size(), 1u);
    const std::string command = ReadFile("/proc/" + std::to_string(qemu[0]) + "/cmdline");
    const std::size_t vars = command.find("unit=1,file=");
    ASSERT_NE(vars, std::string::npos);
    const std::filesystem::path work_dir =
        std::filesystem::path(command.substr(vars + 12, command.find('\0', vars) - vars - 12)).parent_path();
    ASSERT_TRUE(std::filesystem::exists(work_dir));
    kill(monitor.pid(), signal);
    monitor.Wait();
    EXPECT_TRUE(RunningProgram::WaitFor([&] { return QemuProcessesFor(image).empty(); }, 10))
        << "QEMU outlived the monitor";
    if (signal == SIGHUP) {
      EXPECT_FALSE(std::filesystem::exists(work_dir)) << work_dir;
      EXPECT_EQ(json::parse(ReadFile(dir.path() + "/r.json"))["summary"]["end"], "interrupted");
    } else {
      std::filesystem::remove_all(work_dir);  // what only a clean end removes
      EXPECT_TRUE(json::parse(ReadFile(dir.path() + "/r.json"))["summary"].is_null());
      // The report still makes its page, which shows the run as failed.
      const auto page =
          RunProgram({CYCLE_MONITOR, "report", dir.path() + "/r.json", "--html", dir.path() + "/r.html"}, dir.path());
      EXPECT_EQ(page.exit_status, 0) << page.err;
      EXPECT_NE(ReadFile(dir.path() + "/r.html").find("did not finish"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace cycle_monitor_test
