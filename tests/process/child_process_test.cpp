// Waiting, bounded, for a child to end, and stopping one that will not: the
// status is the child's own, and a child still running is neither reaped
// nor reported as ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/process/child_process.h"

namespace {

// Starts `sh -c script` and waits until it has written its first line, so
// that whatever it set up before (a trap) is in place.
pid_t StartShell(const std::string& script, bool own_process_group = false) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return -1;
  const int theirs = child_process::MoveAboveStandard(ready[1]);
  child_process::SpawnOptions options;
  options.stdout_fd = theirs;
  options.own_process_group = own_process_group;
  pid_t pid = -1;
  std::string error;
  const bool started = child_process::Spawn({"sh", "-c", script}, options, pid, error);
  close(theirs);
  char byte = 0;
  if (started) (void)!read(ready[0], &byte, 1);
  close(ready[0]);
  EXPECT_TRUE(started) << error;
  return started ? pid : -1;
}

TEST(WaitForExitTest, WaitsForAChildThatEndsWithinTheTime) {
  const pid_t pid = StartShell("echo started; sleep 0.3; exit 3");
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(child_process::PollExit(pid).has_value());  // not yet: the wait is what sees it end
  const std::optional<int> status = child_process::WaitForExit(pid, 30);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(child_process::DescribeExit(*status), "exited with status 3");
}

TEST(WaitForExitTest, AChildStillRunningIsNotReportedOrCollected) {
  const pid_t pid = StartShell("echo started; exec sleep 30");
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(child_process::WaitForExit(pid, 0.2).has_value());
  // Still ours to stop, with its own status.
  EXPECT_EQ(child_process::DescribeExit(child_process::StopProcess(pid, 5)), "killed by signal 15");
}

TEST(WaitForExitTest, WithoutAChildItCollectsNoOtherChild) {
  // A wait on -1 or 0 would collect any child of ours: this one must stay.
  const pid_t other = StartShell("echo started; exec sleep 30");
  ASSERT_GT(other, 0);
  for (pid_t none : {pid_t{-1}, pid_t{0}}) EXPECT_EQ(child_process::WaitForExit(none, 0.1), 0) << none;
  EXPECT_FALSE(child_process::PollExit(other).has_value());
  child_process::StopProcess(other, 5);
}

// Stopping: SIGTERM and the grace for a child that heeds it, SIGKILL once the
// grace is over for one that does not; alone or with its process group.
TEST(StopProcessTest, EndsAChildWithTermOrAfterTheGraceWithKill) {
  struct Case {
    const char* script;
    bool group;
    const char* end;
  };
  const Case cases[] = {
      {"echo started; exec sleep 30", false, "killed by signal 15"},
      {"trap '' TERM; echo started; exec sleep 30", false, "killed by signal 9"},
      {"echo started; exec sleep 30", true, "killed by signal 15"},
      {"trap '' TERM; echo started; exec sleep 30", true, "killed by signal 9"},
      // Its own status when it ends by itself on TERM; the sleep it left goes with the group.
      {"trap 'exit 4' TERM; echo started; sleep 30 & wait", true, "exited with status 4"},
  };
  for (const Case& c : cases) {
    const pid_t pid = StartShell(c.script, c.group);
    ASSERT_GT(pid, 0) << c.script;
    const int status = c.group ? child_process::StopProcessGroup(pid, 0.3) : child_process::StopProcess(pid, 0.3);
    EXPECT_EQ(child_process::DescribeExit(status), c.end) << c.script << (c.group ? " (group)" : "");
  }
}

}  // namespace
