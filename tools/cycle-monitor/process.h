// Child processes: QEMU and the operator's recovery command, started
// directly with their argument vectors (never through a shell).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace cycle_monitor {

struct SpawnOptions {
  int stdin_fd = -1;   // -1: /dev/null
  int stdout_fd = -1;  // -1: inherited
  int stderr_fd = -1;  // -1: inherited
  bool own_process_group = false;  // keeps the terminal's Ctrl-C away from the child
  std::vector<std::string> extra_environment;  // NAME=value
};

// Starts argv[0] (looked up in PATH) with argv. False and `error` on failure.
bool Spawn(const std::vector<std::string>& argv, const SpawnOptions& options, pid_t& pid, std::string& error);

// The child's wait status if it has ended, without blocking.
std::optional<int> PollExit(pid_t pid);

// Asks the child to end (SIGTERM), waits up to `grace` seconds, then kills it.
// Returns its wait status.
int StopProcess(pid_t pid, double grace);

std::string DescribeExit(int status);  // "exited with status 1", "killed by signal 9"

// The path of `program` found in PATH (or as given when it has a slash);
// empty when there is none that can be run.
std::string FindProgram(const std::string& program);

}  // namespace cycle_monitor
