// Child processes of the host tools (QEMU, a recovery command), started
// directly with their argument vectors, never through a shell.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace child_process {

struct SpawnOptions {
  int stdin_fd = -1;   // -1: /dev/null
  int stdout_fd = -1;  // -1: inherited
  int stderr_fd = -1;  // -1: inherited
  // Further descriptors the child gets, as {ours, the child's number}; ours
  // must not be 0 to 9, so that no move clobbers another.
  std::vector<std::pair<int, int>> pass_fds;
  bool own_process_group = false;              // keeps the terminal's Ctrl-C away from the child
  bool die_with_parent = false;                // SIGKILL when we end, however we end
  std::vector<std::string> extra_environment;  // NAME=value
};

// Starts argv[0] (looked up in PATH) with argv. False and `error` on failure,
// including a program that could not be run.
bool Spawn(const std::vector<std::string>& argv, const SpawnOptions& options, pid_t& pid, std::string& error);

// The child's wait status if it has ended, without blocking.
std::optional<int> PollExit(pid_t pid);

// The same, also telling once that the kernel stopped the child
// (WIFSTOPPED: SIGTTIN or SIGTTOU for a read of a terminal it does not own).
std::optional<int> PollExitOrStop(pid_t pid);

// The child's wait status once it has ended, waiting up to `seconds` for
// that; nothing when it still runs then.
std::optional<int> WaitForExit(pid_t pid, double seconds);

// Asks the child to end (SIGTERM, and SIGCONT should it be stopped), waits
// up to `grace` seconds, then kills it. Returns its wait status.
int StopProcess(pid_t pid, double grace);

// The same for a child that leads its own process group (own_process_group):
// SIGTERM to the whole group, up to `grace` seconds for the leader to end,
// then SIGKILL to whatever of the group is left. Returns the leader's status.
int StopProcessGroup(pid_t pid, double grace);

std::string DescribeExit(int status);  // "exited with status 1", "killed by signal 9", "stopped by signal 21"

// For a tool that must leave nothing running behind it: while one lives,
// a descendant orphaned under the tool (a daemon a console program started
// with setsid, a double fork) is re-parented to the tool, not to init; when
// it goes, every child the tool still has, and the process group each
// leads, is stopped (SIGTERM, `grace` seconds, SIGKILL) and reaped, and so
// are those orphaned meanwhile. One at a time, made when the tool starts.
class OrphanReaper {
 public:
  explicit OrphanReaper(double grace);
  ~OrphanReaper();
  OrphanReaper(const OrphanReaper&) = delete;
  OrphanReaper& operator=(const OrphanReaper&) = delete;

 private:
  double grace_;
};

// The path of `program` found in PATH (or as given when it has a slash);
// empty when there is none that can be run.
std::string FindProgram(const std::string& program);

// A descriptor moved to 10 or above, close-on-exec; the old one is closed.
int MoveAboveStandard(int fd);

}  // namespace child_process
