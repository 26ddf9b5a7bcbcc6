/*
 * Starts a child program for a test, points its standard streams at files, a pipe or a terminal,
 * and gathers exit status, text and wall time into a ProgramResult. The file-backed route goes
 * through RunningProgram, whose constructor spawns the child and whose Wait reaps it and reads the
 * files back. The pipe and terminal routes share Collect, which reads one descriptor until it ends
 * or a deadline passes. The output files have fixed names in the work directory, so a later run in
 * the same directory overwrites them.
 */
#include "tests/cycle_monitor/cli/run_program.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace cycle_monitor_test {

void ExpectRefusedInOneLine(const std::string& command, const std::vector<std::string>& args,
                            const std::string& message, const std::string& work_dir) {
  std::vector<std::string> argv = {CYCLE_MONITOR};
  // Turns the display name into arguments: "cycle-monitor report" yields "report", the part after
  // the first space.
  if (command != "cycle-monitor") argv.push_back(command.substr(command.find(' ') + 1));
  argv.insert(argv.end(), args.begin(), args.end());
  const auto result = RunProgram(argv, work_dir);
  SCOPED_TRACE(message);
  EXPECT_EQ(result.exit_status, 2);
  // rfind with position 0 can match only at the start, so this is a "starts with" test.
  EXPECT_EQ(result.err.rfind(command + ": ", 0), 0u) << result.err;
  EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
  // The first newline must be the last character, so there is exactly one line. On empty text both
  // sides wrap to npos and agree; the prefix check above is what rejects silence.
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
}

RunningProgram::RunningProgram(const std::vector<std::string>& args, const std::string& work_dir,
                               const std::string& stdin_path)
    : work_dir_(work_dir), start_(std::chrono::steady_clock::now()) {
  const std::string out_path = work_dir + "/program.out";
  const std::string err_path = work_dir + "/program.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in this order in the child. Standard input is opened before the directory
  // changes, so a relative `stdin_path` is resolved from the test's directory, while the output
  // paths are resolved after it, which is why `work_dir` has to be absolute.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, stdin_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, work_dir.c_str());  // files it leaves stay in the test's dir
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // posix_spawn does not search PATH, so argv[0] must be a path. After a failure pid_ is -1: Wait
  // reports exit status -1 and the destructor has nothing to kill.
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

RunningProgram::~RunningProgram() {
  // The guard matters: kill with pid -1 would signal all processes the user may signal. The
  // waitpid after it reaps the child so that no zombie is left.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool RunningProgram::WaitFor(const std::function<bool()>& condition, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The condition is tested before the clock, so one that already holds succeeds even with
  // `seconds` 0, and it gets one more test after the last sleep.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    usleep(50 * 1000);
  }
  return true;
}

ProgramResult RunningProgram::Wait() {
  ProgramResult result;
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
    // Once reaped, the pid may be reused by the system, so it is forgotten here and the destructor
    // leaves it alone. A second Wait would report status -1.
    pid_ = -1;
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  result.out = ReadFile(work_dir_ + "/program.out");
  result.err = ReadFile(work_dir_ + "/program.err");
  return result;
}

ProgramResult RunProgram(const std::vector<std::string>& args, const std::string& work_dir,
                         const std::string& stdin_path) {
  return RunningProgram(args, work_dir, stdin_path).Wait();
}

namespace {

// The pointers refer into `args`, which must outlive the returned vector; the closing null is what
// exec needs to find the end.
std::vector<char*> Argv(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Reads `fd` until it ends or `seconds` pass; then collects `pid`, killed if
// it still runs.
ProgramResult Collect(pid_t pid, int fd, double seconds, std::chrono::steady_clock::time_point start) {
  ProgramResult result;
  // Counted from `start`, so the time spent launching the child uses up part of the limit.
  const auto until = start + std::chrono::duration<double>(seconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd poll_fd{fd, POLLIN, 0};
    // A remainder under one millisecond is cut to 0 and ends the loop. A hang-up also wakes poll,
    // and the read below then sees the end.
    if (left.count() <= 0 || poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;  // a terminal's master reads EIO once the last of its users is gone
    result.out.append(buffer, static_cast<std::size_t>(got));
  }
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

}  // namespace

ProgramResult RunProgramPiped(const std::vector<std::string>& args, const std::string& work_dir) {
  const auto start = std::chrono::steady_clock::now();
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  const std::string err_path = work_dir + "/program.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, work_dir.c_str());
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv = Argv(args);
  pid_t pid = -1;
  const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to go, or the read end would not reach end of file after the child
  // exits and Collect would wait out its 60 seconds.
  close(out[1]);
  ProgramResult result;
  if (started) result = Collect(pid, out[0], 60, start);
  close(out[0]);
  result.err = ReadFile(err_path);
  return result;
}

ProgramResult RunProgramOnTerminal(const std::vector<std::string>& args, const std::string& work_dir, double seconds) {
  const auto start = std::chrono::steady_clock::now();
  // Built before the fork, so the child has no memory to allocate and goes straight to chdir and
  // execv.
  std::vector<char*> argv = Argv(args);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return {};
  if (pid == 0) {
    if (chdir(work_dir.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and stdio buffers copied from the test process, which would
    // otherwise run or be flushed twice.
    _exit(127);
  }
  ProgramResult result = Collect(pid, master, seconds, start);
  close(master);
  return result;
}

}  // namespace cycle_monitor_test
