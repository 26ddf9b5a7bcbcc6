#include "tools/process/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

extern char** environ;

namespace child_process {
namespace {

// Runs in the child between fork and exec: async-signal-safe calls only.
// On failure the errno goes up `report` and the child exits.
[[noreturn]] void BecomeChild(const char* path, char* const* argv, char* const* envp, const SpawnOptions& options,
                              int null_fd, pid_t parent, int report) {
  auto fail = [report]() {
    const int code = errno;
    (void)!write(report, &code, sizeof code);
    _exit(127);
  };
  if (options.die_with_parent) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
    if (getppid() != parent) _exit(127);  // the parent is already gone
  }
  if (options.own_process_group && setpgid(0, 0) != 0) fail();
  // Signals back to their defaults and none blocked, whatever the tool set.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGCHLD}) sigaction(signal, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  const int in = options.stdin_fd >= 0 ? options.stdin_fd : null_fd;
  if (dup2(in, STDIN_FILENO) < 0) fail();
  if (options.stdout_fd >= 0 && dup2(options.stdout_fd, STDOUT_FILENO) < 0) fail();
  if (options.stderr_fd >= 0 && dup2(options.stderr_fd, STDERR_FILENO) < 0) fail();
  for (const auto& [ours, theirs] : options.pass_fds) {
    if (dup2(ours, theirs) < 0) fail();
  }
  execve(path, argv, envp);
  fail();
  _exit(127);
}

// The checks before anything starts: a command, passed descriptors in
// range, and its program found (`path`).
bool CheckSpawn(const std::vector<std::string>& argv, const SpawnOptions& options, std::string& path,
                std::string& error) {
  if (argv.empty() || argv[0].empty()) {
    error = "no command";
    return false;
  }
  for (const auto& [ours, theirs] : options.pass_fds) {
    if (ours < 10 || theirs < 3 || theirs >= 10) {
      error = "internal error: a passed descriptor is out of range";
      return false;
    }
  }
  path = FindProgram(argv[0]);
  if (path.empty()) {
    error = "cannot run " + argv[0] + ": no such program";
    return false;
  }
  return true;
}

// The arguments and environment of execve, made before the fork: the child
// may not allocate. Points into `argv` and itself, so it stays in place.
class ExecArguments {
 public:
  ExecArguments(const std::vector<std::string>& argv, const std::vector<std::string>& extra_environment) {
    for (const std::string& arg : argv) argv_.push_back(const_cast<char*>(arg.c_str()));
    argv_.push_back(nullptr);
    for (char** entry = environ; *entry; ++entry) environment_strings_.emplace_back(*entry);
    for (const std::string& extra : extra_environment) environment_strings_.push_back(extra);
    for (const std::string& entry : environment_strings_) environment_.push_back(const_cast<char*>(entry.c_str()));
    environment_.push_back(nullptr);
  }
  ExecArguments(const ExecArguments&) = delete;
  ExecArguments& operator=(const ExecArguments&) = delete;

  char* const* argv() const { return argv_.data(); }
  char* const* environment() const { return environment_.data(); }

 private:
  std::vector<char*> argv_;
  std::vector<std::string> environment_strings_;
  std::vector<char*> environment_;
};

// Collects a child that failed to become the program.
void Reap(pid_t child) {
  int status;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

// Whether the child became the program: `report` closes on a successful
// exec; an errno read from it means the exec (or a step before) failed.
bool ExecSucceeded(pid_t child, int report, const std::string& program, std::string& error) {
  int child_errno = 0;
  ssize_t got;
  do {
    got = read(report, &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return true;
  Reap(child);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    error = "cannot run " + program + ": " + std::strerror(child_errno);
  } else {
    // The child died before it could exec or report (its parent check).
    error = "cannot run " + program;
  }
  return false;
}

}  // namespace

int MoveAboveStandard(int fd) {
  if (fd < 0 || fd >= 10) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  return moved;
}

bool Spawn(const std::vector<std::string>& argv, const SpawnOptions& options, pid_t& pid, std::string& error) {
  pid = -1;
  std::string path;
  if (!CheckSpawn(argv, options, path, error)) return false;
  const ExecArguments exec(argv, options.extra_environment);
  const int null_fd = MoveAboveStandard(open("/dev/null", O_RDWR | O_CLOEXEC));
  int report[2];
  if (null_fd < 0 || pipe2(report, O_CLOEXEC) != 0) {
    error = std::string("cannot run ") + argv[0] + ": " + std::strerror(errno);
    if (null_fd >= 0) close(null_fd);
    return false;
  }
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) BecomeChild(path.c_str(), exec.argv(), exec.environment(), options, null_fd, parent, report[1]);
  const int fork_errno = errno;
  close(report[1]);
  close(null_fd);
  if (child < 0) {
    close(report[0]);
    error = std::string("cannot run ") + argv[0] + ": " + std::strerror(fork_errno);
    return false;
  }
  const bool ran = ExecSucceeded(child, report[0], argv[0], error);
  close(report[0]);
  if (ran) pid = child;
  return ran;
}

std::optional<int> PollExit(pid_t pid) {
  if (pid <= 0) return 0;  // never a wildcard wait: that could reap another child
  int status = 0;
  const pid_t result = waitpid(pid, &status, WNOHANG);
  if (result == pid) return status;
  if (result < 0) return 0;  // already collected
  return std::nullopt;
}

std::optional<int> PollExitOrStop(pid_t pid) {
  if (pid <= 0) return 0;
  int status = 0;
  const pid_t result = waitpid(pid, &status, WNOHANG | WUNTRACED);
  if (result == pid) return status;
  if (result < 0) return 0;
  return std::nullopt;
}

std::optional<int> WaitForExit(pid_t pid, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::optional<int> status = PollExit(pid);
  while (!status && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status = PollExit(pid);
  }
  return status;
}

int StopProcess(pid_t pid, double grace) {
  if (pid <= 0) return 0;
  if (auto status = PollExit(pid)) return *status;
  kill(pid, SIGTERM);
  kill(pid, SIGCONT);  // a stopped process acts on SIGTERM only once it runs
  if (auto status = WaitForExit(pid, grace)) return *status;
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

int StopProcessGroup(pid_t pid, double grace) {
  if (pid <= 0) return 0;
  // Even a leader that has ended may leave members behind: they go too.
  kill(-pid, SIGTERM);
  kill(-pid, SIGCONT);
  const std::optional<int> status = WaitForExit(pid, grace);
  kill(-pid, SIGKILL);
  if (status) return *status;
  int killed = 0;
  waitpid(pid, &killed, 0);
  return killed;
}

std::string DescribeExit(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFSTOPPED(status)) return "stopped by signal " + std::to_string(WSTOPSIG(status));
  return "ended";
}

namespace {

struct ChildInfo {
  pid_t pid;
  bool zombie;
  bool leads_group;
};

// Every child of this process, from /proc: those it started and those
// re-parented to it.
std::vector<ChildInfo> Children() {
  std::vector<ChildInfo> children;
  const pid_t self = getpid();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (command) state ppid pgrp ...": the command may hold anything.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0, group = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, &parent, &group) != 3) continue;
    if (parent != self) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    children.push_back({pid, state == 'Z', group == pid});
  }
  return children;
}

}  // namespace

OrphanReaper::OrphanReaper(double grace) : grace_(grace) { prctl(PR_SET_CHILD_SUBREAPER, 1); }

OrphanReaper::~OrphanReaper() {
  // Rounds until no child is left: one stopped may orphan children of its
  // own, which come here in their turn. Each gets SIGTERM when first seen
  // and SIGKILL once `grace` has passed.
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  const auto grace = std::chrono::duration<double>(grace_);
  const auto give_up = started + grace * 2 + std::chrono::seconds(2);
  std::set<pid_t> asked;
  bool killing = false;
  for (;;) {
    std::vector<ChildInfo> children = Children();
    bool alive = false;
    for (const ChildInfo& child : children) {
      if (child.zombie) {
        waitpid(child.pid, nullptr, WNOHANG);
        continue;
      }
      alive = true;
      if (killing || asked.insert(child.pid).second) {
        const int signal = killing ? SIGKILL : SIGTERM;
        kill(child.pid, signal);
        if (child.leads_group) kill(-child.pid, signal);
        if (!killing) kill(child.pid, SIGCONT);
      }
    }
    if (!alive || Clock::now() > give_up) break;
    killing = Clock::now() - started >= grace;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

std::string FindProgram(const std::string& program) {
  auto runnable = [](const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
  };
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) return runnable(program) ? program : std::string();
  const char* path = std::getenv("PATH");
  std::string directories = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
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

}  // namespace child_process
