#include "tools/cycle-monitor/consoles/exec_console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/process/child_process.h"

namespace cycle_monitor {
namespace {

// Long enough for an error message, short enough for one summary line.
constexpr std::size_t kLongestErrorLine = 300;
// How long the program may take to end once it closed its output, and to
// end after SIGTERM before its group is killed.
constexpr double kExitWait = 2.0;
constexpr double kStopGrace = 2.0;

// The program runs in a process group of its own, away from the terminal's
// Ctrl-C; reading the terminal (a password prompt) there gets it stopped,
// and it would wait for good while the status line paints over its prompt.
constexpr char kReadTheTerminal[] =
    "the console program tried to read the terminal (a password prompt?) and was stopped: give it what it asks "
    "another way, e.g. ipmitool -E with IPMI_PASSWORD set or -f PASSWORD_FILE, or ssh with a key";

}  // namespace

std::optional<std::string> ExecConsole::Open(asio::io_context& io) {
  // The console is one socket, the program's standard input and output.
  int console[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, console) != 0) {
    return std::string("cannot make the console's socket: ") + std::strerror(errno);
  }
  int errors[2];
  if (pipe2(errors, O_CLOEXEC) != 0) {
    close(console[0]);
    close(console[1]);
    return std::string("cannot make the console program's error pipe: ") + std::strerror(errno);
  }
  const int theirs = child_process::MoveAboveStandard(console[1]);
  const int their_errors = child_process::MoveAboveStandard(errors[1]);
  child_process::SpawnOptions spawn;
  spawn.stdin_fd = theirs;
  spawn.stdout_fd = theirs;
  spawn.stderr_fd = their_errors;
  spawn.own_process_group = true;  // keeps a terminal's Ctrl-C away; stopped as a group
  spawn.die_with_parent = true;
  std::string error;
  const bool started = child_process::Spawn(argv_, spawn, pid_, error);
  close(theirs);
  close(their_errors);
  if (!started) {
    close(console[0]);
    close(errors[0]);
    pid_ = -1;
    return error;
  }
  Attach(io, console[0]);
  errors_.emplace(io, errors[0]);
  ReadErrors();
  return std::nullopt;
}

void ExecConsole::ReadErrors() {
  errors_->async_read_some(asio::buffer(error_buffer_), [this](const asio::error_code& error, std::size_t size) {
    if (size > 0) KeepErrors(std::string_view(error_buffer_.data(), size));
    if (!error && !closed_) ReadErrors();
  });
}

void ExecConsole::KeepErrors(std::string_view bytes) {
  for (char c : bytes) {
    if (c == '\n' || c == '\r') {
      if (error_line_.find_first_not_of(" \t") != std::string::npos) last_error_ = error_line_;
      error_line_.clear();
    } else if (error_line_.size() < kLongestErrorLine) {
      error_line_ += c;
    }
  }
}

void ExecConsole::Drain() {
  char buffer[4096];
  if (stream_ && stream_->is_open()) {
    ssize_t got;
    while ((got = recv(stream_->native_handle(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
      Received(Now(), std::string_view(buffer, static_cast<std::size_t>(got)));
      if (closed_) return;
    }
  }
  if (errors_ && errors_->is_open()) {
    const int fd = errors_->native_handle();
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
      KeepErrors(std::string_view(buffer, static_cast<std::size_t>(got)));
    fcntl(fd, F_SETFL, flags);
  }
  // A last line without its line feed still counts.
  KeepErrors("\n");
}

std::string ExecConsole::DescribeEnd(int status) {
  return "the console program " + child_process::DescribeExit(status) + (last_error_.empty() ? "" : ": " + last_error_);
}

std::string ExecConsole::EndReason(const asio::error_code& error) {
  ended_ = true;
  // Its output closes when the program ends: wait a little for its status.
  if (!exit_status_) exit_status_ = child_process::WaitForExit(pid_, kExitWait);
  Drain();
  if (exit_status_) return DescribeEnd(*exit_status_);
  return error == asio::error::eof ? "the console program closed its output"
                                   : "the console program's output failed: " + error.message();
}

void ExecConsole::NoticeSilentEnd() {
  if (ended_ || closed_ || exit_status_) return;
  const std::optional<int> status = child_process::PollExitOrStop(pid_);
  if (!status) return;
  if (WIFSTOPPED(*status)) {
    // Any other stop (SIGSTOP from a debugging user) is theirs to continue.
    if (WSTOPSIG(*status) != SIGTTIN && WSTOPSIG(*status) != SIGTTOU) return;
    ended_ = true;
    handlers_.ended(Now(), kReadTheTerminal, true);
    return;
  }
  exit_status_ = status;
  // It ended while something (a child of its own) may hold its output open.
  ended_ = true;
  Drain();
  if (!closed_) handlers_.ended(Now(), DescribeEnd(*exit_status_), true);
}

void ExecConsole::Close() {
  StreamConsole::Close();
  asio::error_code ignored;
  if (errors_) errors_->close(ignored);
  StopProgram();
}

void ExecConsole::StopProgram() {
  if (pid_ <= 0) return;
  // Its own children go too, even after it has ended itself.
  child_process::StopProcessGroup(pid_, kStopGrace);
  pid_ = -1;
}

}  // namespace cycle_monitor
