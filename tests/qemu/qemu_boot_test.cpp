// qemu-boot's answers to a bad command line: one line each, in words a user
// understands, exit 2.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/process/child_process.h"

namespace {

namespace fs = std::filesystem;

// Runs the qemu-boot program as a child process and checks its exit status and the exact text it
// writes. RunQemuBoot sends both output streams to temporary files, waits a bounded time and hands
// back an Answer, which the tests compare with tables of expected messages. The fixture adds a
// scratch directory with a dummy image and a named pipe. Tests that need a QEMU write a shell
// script named qemu-system-x86_64 there and put that directory first on PATH while qemu-boot is
// spawned, then restore PATH.
struct Answer {
  int status = -1;  // -1: it did not exit by itself within the time
  std::string out, err;
};

// The child writes through a descriptor that shares this file's offset, so the position is at the
// end of its output; without the rewind nothing would be read.
std::string Slurp(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
  return text;
}

// Runs qemu-boot and gives it `seconds` to end; one that does not is killed.
Answer RunQemuBoot(const std::vector<std::string>& args, double seconds = 30) {
  std::vector<std::string> argv{QEMU_BOOT};
  argv.insert(argv.end(), args.begin(), args.end());
  // Files rather than pipes: the child cannot block on a full pipe while the test only waits for
  // it, and tmpfile removes them on close.
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  child_process::SpawnOptions options;
  options.stdout_fd = fileno(out);
  options.stderr_fd = fileno(err);
  Answer answer;
  pid_t pid = -1;
  std::string error;
  if (child_process::Spawn(argv, options, pid, error)) {
    const std::optional<int> status = child_process::WaitForExit(pid, seconds);
    // No grace here: a child that outlasts the wait is stopped at once. The optional stays empty,
    // so answer.status keeps -1, as it does after a failed spawn or a death by signal.
    if (!status) child_process::StopProcess(pid, 0);
    if (status && WIFEXITED(*status)) answer.status = WEXITSTATUS(*status);
  }
  answer.out = Slurp(out);
  answer.err = Slurp(err);
  std::fclose(out);
  std::fclose(err);
  return answer;
}

TEST(QemuBootTest, BadCommandLinesGetOneClearLine) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } rows[] = {
      {{}, "give the disk image and the state directory"},
      {{"disk.img"}, "give the disk image and the state directory"},
      {{"disk.img", "state", "extra"}, "one disk image and one state directory only, not also extra"},
      // An unknown option is named even when the paths are missing too.
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"--serial-tpc", "a:1", "disk.img", "state"}, "unknown option --serial-tpc: did you mean --serial-tcp?"},
      {{"--serial-tcp"}, "--serial-tcp needs a value"},
      {{"--serial-tcp", "a:1", "--serial-tcp", "a:2", "disk.img", "state"}, "--serial-tcp is given more than once"},
      {{"--serial-tcp", "a:1", "--serial-telnet", "b:2", "disk.img", "state"},
       "give only one of --serial-tcp and --serial-telnet"},
      {{"--serial-telnet", "5555", "disk.img", "state"}, "the console address must be HOST:PORT, not '5555'"},
      {{"--serial-tcp", "localhost:99999", "disk.img", "state"},
       "the console address must be HOST:PORT, not 'localhost:99999'"},
  };
  for (const auto& row : rows) {
    const Answer answer = RunQemuBoot(row.args);
    EXPECT_EQ(answer.status, 2) << row.message;
    // The whole of stderr is compared, so a second line, a usage text or a missing newline fails
    // the row.
    EXPECT_EQ(answer.err, std::string("qemu-boot: ") + row.message + " (see --help)\n");
    EXPECT_EQ(answer.out, "");
  }
}

TEST(QemuBootTest, VersionAndHelpAnswerOnStandardOutput) {
  const Answer version = RunQemuBoot({"--version"});
  EXPECT_EQ(version.status, 0);
  // With position 0, rfind can match only at the start, which makes this a prefix test that leaves
  // the version itself open.
  EXPECT_EQ(version.out.rfind("qemu-boot ", 0), 0u) << version.out;
  EXPECT_EQ(version.err, "");

  const Answer help = RunQemuBoot({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: qemu-boot [OPTIONS] IMAGE STATE_DIR\n"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("Examples:"), std::string::npos);
  EXPECT_NE(help.out.find("Exit status:"), std::string::npos);
  EXPECT_NE(help.out.find("ESC typed twice"), std::string::npos);
  // The parser's type labels are not for users.
  for (const char* label : {" TEXT", " REQUIRED", "Excludes"}) {
    EXPECT_EQ(help.out.find(label), std::string::npos) << label;
  }
}

class QemuBootFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X in place, so it needs this writable string and not a
    // temporary's constant text.
    std::string name = (fs::temp_directory_path() / "qemu-boot-test.XXXXXX").string();
    dir_ = mkdtemp(name.data());
    image_ = dir_ + "/disk.img";
    std::ofstream(image_) << "not really a disk";
    fifo_ = dir_ + "/pipe";
    // A fatal failure in SetUp keeps the test body from running, so no test sees a missing pipe.
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string dir_, image_, fifo_;
};

// A named pipe (or a device) named as the image or a firmware file would
// block the open until something writes it: it is refused at once.
TEST_F(QemuBootFilesTest, InputsThatAreNotFilesAreRefusedAtOnce) {
  const std::string vars = "/usr/share/OVMF/OVMF_VARS_4M.fd";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } rows[] = {
      {{fifo_, dir_ + "/state"}, "cannot read the disk image " + fifo_ + ": it is a named pipe, not a regular file"},
      {{"--ovmf-code", fifo_, "--ovmf-vars", vars, image_, dir_ + "/state"},
       "cannot read the firmware file " + fifo_ + ": it is a named pipe, not a regular file"},
      {{"--ovmf-code", "/dev/zero", "--ovmf-vars", vars, image_, dir_ + "/state"},
       "cannot read the firmware file /dev/zero: it is a character device, not a regular file"},
      {{dir_, dir_ + "/state"}, "cannot read the disk image " + dir_ + ": it is a directory, not a regular file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    const auto started = std::chrono::steady_clock::now();
    // The child gets 10 seconds but must answer within 5. An open that blocks on the pipe would
    // fail twice: on the time, and on the status, which would be -1 after the kill.
    const Answer answer = RunQemuBoot(row.args, 10);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(answer.status, 2);
    // Unlike the command line errors, these messages carry no hint at --help.
    EXPECT_EQ(answer.err, "qemu-boot: " + row.message + "\n");
  }
}

// True once `pid` is gone, or only a zombie left for init to reap.
bool Gone(pid_t pid) {
  // Up to 100 looks 20 ms apart, so about 2 seconds before the process counts as still running.
  for (int i = 0; i < 100; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No line means the /proc entry is gone. Otherwise the state letter follows the name in
    // parentheses, so a zombie's line contains ") Z ".
    if (!std::getline(stat, line) || line.find(") Z ") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// SIGTERM ends qemu-boot at once wherever it is: here while a stand-in QEMU
// runs, which on a host with /dev/kvm is the KVM probe, before QEMU proper,
// and leaves nothing running.
TEST_F(QemuBootFilesTest, SigtermEndsItInEveryStage) {
  const std::string started = dir_ + "/started";
  const std::string fake = dir_ + "/qemu-system-x86_64";
  // The script records its pid and arguments, then exec turns that same process into the sleep, so
  // the recorded pid is the one to look for after SIGTERM.
  std::ofstream(fake) << "#!/bin/sh\necho \"$$ $*\" >> '" << started << "'\nexec sleep 30\n";
  fs::permissions(fake, fs::perms::owner_all);
  const std::string path = std::getenv("PATH");
  // Set before the spawn, since the child takes its environment from this process, and put back
  // right after it so that later tests find the usual PATH.
  setenv("PATH", (dir_ + ":" + path).c_str(), 1);
  child_process::SpawnOptions options;
  pid_t pid = -1;
  std::string error;
  const bool spawned = child_process::Spawn(
      {QEMU_BOOT, "--serial-tcp", "127.0.0.1:5599", "--ovmf-code", "/usr/share/OVMF/OVMF_CODE_4M.fd", "--ovmf-vars",
       "/usr/share/OVMF/OVMF_VARS_4M.fd", image_, dir_ + "/state"},
      options, pid, error);
  setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(spawned) << error;
  std::string line;
  for (int i = 0; i < 200 && line.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::getline(std::ifstream(started), line);
  }
  ASSERT_FALSE(line.empty()) << "the stand-in QEMU never ran";
  // The probe runs without the emulation fallback, so a command line lacking "-accel tcg" is the
  // probe's. It is expected exactly when this user can open /dev/kvm for reading and writing.
  const bool probe = line.find("-accel tcg") == std::string::npos;
  SCOPED_TRACE(probe ? "during the KVM probe" : "while QEMU runs");
  EXPECT_EQ(probe, access("/dev/kvm", R_OK | W_OK) == 0);
  kill(pid, SIGTERM);
  const std::optional<int> status = child_process::WaitForExit(pid, 5);
  if (!status) child_process::StopProcess(pid, 0);
  ASSERT_TRUE(status.has_value()) << "qemu-boot went on after SIGTERM";
  // Two ends are accepted: death by the signal itself, or a handler that exits with 128 + 15 =
  // 143.
  EXPECT_TRUE((WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) ||
              (WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGTERM))
      << child_process::DescribeExit(*status);
  // stoi stops at the space after the pid, so the arguments in the rest of the line do not matter.
  EXPECT_TRUE(Gone(std::stoi(line)));
}

// How QEMU ended is how qemu-boot ends: its own failure is reported with
// QEMU's last words and status 1, not taken for success.
TEST_F(QemuBootFilesTest, QemusEndIsItsOwn) {
  // Any failure of QEMU becomes status 1, whether it exited with 1 or 3 or was killed; the message
  // keeps the real end, followed by QEMU's last words if it wrote some.
  const struct {
    std::string script;  // the stand-in QEMU, past the KVM probe too
    int status;
    std::string err;
  } rows[] = {
      {"exit 0", 0, ""},
      {"echo 'qemu: could not load the image' >&2; exit 1", 1,
       "qemu-boot: QEMU exited with status 1: qemu: could not load the image\n"},
      {"exit 3", 1, "qemu-boot: QEMU exited with status 3\n"},
      {"kill -9 $$", 1, "qemu-boot: QEMU killed by signal 9\n"},
  };
  const std::string fake = dir_ + "/qemu-system-x86_64";
  const std::string path = std::getenv("PATH");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.script);
    // Each row begins without a state directory, so nothing kept from the previous row can reach
    // its message.
    fs::remove_all(dir_ + "/state");
    std::ofstream(fake) << "#!/bin/sh\n" << row.script << "\n";
    fs::permissions(fake, fs::perms::owner_all);
    setenv("PATH", (dir_ + ":" + path).c_str(), 1);
    const Answer answer =
        RunQemuBoot({"--serial-tcp", "127.0.0.1:5599", "--ovmf-code", "/usr/share/OVMF/OVMF_CODE_4M.fd", "--ovmf-vars",
                     "/usr/share/OVMF/OVMF_VARS_4M.fd", image_, dir_ + "/state"});
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(answer.status, row.status);
    EXPECT_EQ(answer.err, row.err);
  }
}

}  // namespace
