// Runs cycle-monitor as a child process and collects what it said.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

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

using ::test_support::ReadFile;

// `command` ("cycle-monitor", "cycle-monitor report") with `args` is refused
// as the host programs refuse: status 2 and one line, "COMMAND: ...", that
// says `message` (a gtest expectation).
void ExpectRefusedInOneLine(const std::string& command, const std::vector<std::string>& args,
                            const std::string& message, const std::string& work_dir);

using ::test_support::TempDir;

}  // namespace cycle_monitor_test
