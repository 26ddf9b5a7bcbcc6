// Waiting, bounded, for a child to end, and stopping one that will not: the
// status is the child's own, and a child still running is neither reaped
// nor reported as ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/process/child_process.h"

namespace {

// Starts `sh -c script` and waits until it has written its first line, so
// that whatever it set up before (a trap) is in place.
pid_t StartShell(const std::string& script, bool own_process_group = false, std::string* first_line = nullptr) {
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
  while (started && read(ready[0], &byte, 1) == 1 && byte != '\n') {
    if (first_line) *first_line += byte;
  }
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

// A child the kernel stopped (a read of a terminal it does not own) is told
// once as stopped, not as ended, and stopping it takes SIGTERM, not the grace.
TEST(StopProcessTest, AStoppedChildIsToldAndEndsOnTerm) {
  const pid_t pid = StartShell("echo started; exec sleep 30");
  ASSERT_GT(pid, 0);
  kill(pid, SIGTTIN);
  std::optional<int> status;
  for (int i = 0; i < 250 && !status; ++i) {
    status = child_process::PollExitOrStop(pid);
    if (!status) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(child_process::DescribeExit(*status), "stopped by signal " + std::to_string(SIGTTIN));
  EXPECT_FALSE(child_process::PollExitOrStop(pid).has_value());  // told once
  EXPECT_FALSE(child_process::PollExit(pid).has_value());        // and not ended
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(child_process::DescribeExit(child_process::StopProcess(pid, 10)), "killed by signal 15");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// True once `pid` is gone; a zombie has not been reaped.
bool Reaped(pid_t pid) {
  for (int i = 0; i < 250; ++i) {
    if (kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

long ParentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  char state = 0;
  long parent = 0;
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos || std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) != 2) return -1;
  return parent;
}

// A daemon a child started in a session of its own outlives the child; the
// reaper adopts it and stops it when it goes, with SIGKILL if it ignores
// SIGTERM, and reaps it.
TEST(OrphanReaperTest, StopsTheDaemonsOfChildren) {
  for (const char* daemon : {"sleep 300", "trap '' TERM; while :; do sleep 0.1; done"}) {
    SCOPED_TRACE(daemon);
    pid_t orphan = 0;
    {
      const child_process::OrphanReaper reaper(0.5);
      std::string line;
      const pid_t pid = StartShell(std::string("setsid sh -c \"") + daemon + "\" & echo $!; sleep 0.2", false, &line);
      ASSERT_GT(pid, 0);
      orphan = std::stoi(line);
      child_process::WaitForExit(pid, 10);
      bool adopted = false;
      for (int i = 0; i < 250 && !adopted; ++i) {
        adopted = ParentOf(orphan) == getpid();
        if (!adopted) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_TRUE(adopted) << "parent " << ParentOf(orphan);
    }
    EXPECT_TRUE(Reaped(orphan));
    if (kill(orphan, 0) == 0) kill(orphan, SIGKILL);
  }
}

}  // namespace
