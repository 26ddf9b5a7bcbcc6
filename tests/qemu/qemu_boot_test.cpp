// qemu-boot's answers to a bad command line: one line each, in words a user
// understands, exit 2.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/process/child_process.h"

namespace {

struct Answer {
  int status = -1;
  std::string out, err;
};

std::string Slurp(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
  return text;
}

Answer RunQemuBoot(const std::vector<std::string>& args) {
  std::vector<std::string> argv{QEMU_BOOT};
  argv.insert(argv.end(), args.begin(), args.end());
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  child_process::SpawnOptions options;
  options.stdout_fd = fileno(out);
  options.stderr_fd = fileno(err);
  Answer answer;
  pid_t pid = -1;
  std::string error;
  if (child_process::Spawn(argv, options, pid, error)) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) answer.status = WEXITSTATUS(status);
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
    EXPECT_EQ(answer.err, std::string("qemu-boot: ") + row.message + " (see --help)\n");
    EXPECT_EQ(answer.out, "");
  }
}

TEST(QemuBootTest, VersionAndHelpAnswerOnStandardOutput) {
  const Answer version = RunQemuBoot({"--version"});
  EXPECT_EQ(version.status, 0);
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

}  // namespace
