/*
 * Starts, polls, stops and describes child processes, and looks programs up in PATH. Spawn hands
 * back a pid, which PollExit or StopProcess later collects; the wait status they return is the raw
 * one that DescribeExit reads. A status can be collected only once, so a caller has to keep the
 * first one it gets.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace cycle_monitor {

bool Spawn(const std::vector<std::string>& argv, const SpawnOptions& options, pid_t& pid, std::string& error) {
  if (argv.empty()) {
    error = "no command";
    return false;
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  std::vector<std::string> environment_strings;
  for (char** entry = environ; *entry; ++entry) environment_strings.emplace_back(*entry);
  for (const std::string& extra : options.extra_environment) environment_strings.push_back(extra);
  // Pointers are taken only once the list of strings is complete: adding another could move the
  // strings and leave earlier pointers dangling.
  std::vector<char*> environment;
  for (const std::string& entry : environment_strings) environment.push_back(const_cast<char*>(entry.c_str()));
  environment.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.stdin_fd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (options.stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stdout_fd, STDOUT_FILENO);
  if (options.stderr_fd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stderr_fd, STDERR_FILENO);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Ignored and blocked signals would pass to the child through exec. Resetting them lets SIGINT,
  // SIGTERM and SIGPIPE work there as usual, and StopProcess relies on SIGTERM getting through.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attributes, &empty);
  if (options.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a new group whose id is the child's own pid.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  posix_spawnattr_setflags(&attributes, flags);

  const int result = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environment.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    // posix_spawnp returns the error number itself, so errno is not consulted.
    error = "cannot run " + argv[0] + ": " + std::strerror(result);
    return false;
  }
  return true;
}

std::optional<int> PollExit(pid_t pid) {
  if (pid <= 0) return 0;  // never a wildcard wait: that could reap another child
  int status = 0;
  const pid_t result = waitpid(pid, &status, WNOHANG);
  if (result == pid) return status;
  // The real status is gone by then, so 0 stands in for it, which DescribeExit words as "exited
  // with status 0".
  if (result < 0) return 0;  // already collected
  return std::nullopt;
}

// Signals go to the process alone, not to its group, so children it started are not signalled
// here. A grace of zero skips the waiting loop and goes from SIGTERM straight to SIGKILL.
int StopProcess(pid_t pid, double grace) {
  if (pid <= 0) return 0;
  if (auto status = PollExit(pid)) return *status;
  kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(grace);
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto status = PollExit(pid)) return *status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  int status = 0;
  // SIGKILL cannot be caught, so this wait may block; it also collects the child, which would
  // otherwise remain a zombie.
  waitpid(pid, &status, 0);
  return status;
}

std::string DescribeExit(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

std::string FindProgram(const std::string& program) {
  auto runnable = [](const std::string& path) {
    struct stat info {};
    // Directories can pass the X_OK test too, hence the check for a regular file.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
  };
  if (program.find('/') != std::string::npos) return runnable(program) ? program : std::string();
  const char* path = std::getenv("PATH");
  std::string directories = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // The bound includes the size so that an empty last entry counts: "/bin:" yields "/bin" and then
  // "", which means the current directory.
  while (start <= directories.size()) {
    std::size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    std::string directory = directories.substr(start, end - start);
    if (directory.empty()) directory = ".";
    const std::string candidate = directory + "/" + program;
    if (runnable(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

}  // namespace cycle_monitor
