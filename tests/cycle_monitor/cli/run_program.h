// Runs cycle-monitor as a child process and collects what it said.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace cycle_monitor_test {

struct ProgramResult {
  int exit_status = -1;  // -1: did not exit normally
  std::string out;
  std::string err;
  double seconds = 0;  // wall time, for "within the timeout" checks
};

// `stdin_path` is opened as its standard input.
ProgramResult RunProgram(const std::vector<std::string>& args, const std::string& work_dir,
                         const std::string& stdin_path = "/dev/null");

// The same with its standard output a pipe, as in `cycle-monitor ... | jq`.
ProgramResult RunProgramPiped(const std::vector<std::string>& args, const std::string& work_dir);

// The same on a terminal of its own (a pseudo-terminal it controls, as an
// operator's shell gives it): `out` is what the terminal showed, standard
// output and error together. Killed after `seconds`.
ProgramResult RunProgramOnTerminal(const std::vector<std::string>& args, const std::string& work_dir, double seconds);

// The same, running beside the test until Wait: for signals in mid-run.
class RunningProgram {
 public:
  RunningProgram(const std::vector<std::string>& args, const std::string& work_dir,
                 const std::string& stdin_path = "/dev/null");
  ~RunningProgram();  // kills it if it still runs
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  pid_t pid() const { return pid_; }
  // Polls `condition` every 50 ms for up to `seconds`; false if it never held.
  static bool WaitFor(const std::function<bool()>& condition, double seconds);
  ProgramResult Wait();

 private:
  pid_t pid_ = -1;
  std::string work_dir_;
  std::chrono::steady_clock::time_point start_;
};

std::string ReadFile(const std::string& path);

// `command` ("cycle-monitor", "cycle-monitor report") with `args` is refused
// as the host programs refuse: status 2 and one line, "COMMAND: ...", that
// says `message` (a gtest expectation).
void ExpectRefusedInOneLine(const std::string& command, const std::vector<std::string>& args,
                            const std::string& message, const std::string& work_dir);

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace cycle_monitor_test
