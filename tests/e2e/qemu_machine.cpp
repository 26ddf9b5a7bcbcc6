#include "tests/e2e/qemu_machine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace e2e {
namespace {

constexpr std::string_view kPromptTail = " second to terminal stress...\r\n";

void CloseFd(int &fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string QemuLogPath(const MachineOptions &options) { return options.state_dir + "/qemu.log"; }

// Serial bytes as a reader wants them in a failure report: line feeds break
// lines, a carriage return shows as \r, other control bytes as \e or \xNN.
void AppendVisible(std::string &out, std::string_view bytes) {
  for (unsigned char c : bytes) {
    if (c == '\n') {
      out += "\\n\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == 0x1b) {
      out += "\\e";
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace

QemuMachine::QemuMachine(MachineOptions options) : options_(std::move(options)) {}

QemuMachine::~QemuMachine() { Stop(); }

bool QemuMachine::Start(std::string *error) {
  int serial_pair[2] = {-1, -1};
  int qmp_pair[2] = {-1, -1};
  const bool connected = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, serial_pair) == 0 &&
                         socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, qmp_pair) == 0;
  const int socket_errno = errno;
  // Our ends close with the machine; QEMU's ends, the log and /dev/null are
  // only for the child and close on every way out of here.
  serial_fd_ = serial_pair[0];
  qmp_fd_ = qmp_pair[0];
  std::error_code ignored;
  std::filesystem::create_directories(options_.state_dir, ignored);
  const std::string log_path = QemuLogPath(options_);
  int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  struct ChildEnds {
    int *fds[4];
    ~ChildEnds() {
      for (int *fd : fds) CloseFd(*fd);
    }
  } child_ends{{&serial_pair[1], &qmp_pair[1], &log_fd, &null_fd}};
  if (!connected) {
    *error = std::string("socketpair: ") + std::strerror(socket_errno);
    return false;
  }
  if (log_fd < 0 || null_fd < 0) {
    *error = "cannot open " + log_path + " or /dev/null";
    return false;
  }

  std::vector<std::string> args = {options_.boot_script, "--fresh-vars", "--serial-fd", "3", "--qmp-fd", "4"};
  if (options_.secure_boot) args.push_back("--secure-boot");
  args.push_back(options_.disk_image);
  args.push_back(options_.state_dir);
  std::vector<char *> argv;
  for (auto &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid_ == 0) {
    // QEMU must not outlive a test killed by its timeout.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    // Move everything above 4 first so no dup2 below clobbers a source.
    const int serial_child = fcntl(serial_pair[1], F_DUPFD_CLOEXEC, 10);
    const int qmp_child = fcntl(qmp_pair[1], F_DUPFD_CLOEXEC, 10);
    const int log_child = fcntl(log_fd, F_DUPFD_CLOEXEC, 10);
    const int null_child = fcntl(null_fd, F_DUPFD_CLOEXEC, 10);
    if (serial_child < 0 || qmp_child < 0 || log_child < 0 || null_child < 0 || dup2(serial_child, 3) < 0 ||
        dup2(qmp_child, 4) < 0 || dup2(null_child, 0) < 0 || dup2(log_child, 1) < 0 || dup2(log_child, 2) < 0) {
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  CloseFd(serial_pair[1]);
  CloseFd(qmp_pair[1]);

  // QMP accepts commands only after capabilities negotiation.
  const std::size_t returns_before = qmp_returns_;
  if (!SendAll(qmp_fd_, "{\"execute\": \"qmp_capabilities\"}\n") ||
      !WaitUntil([&] { return qmp_returns_ > returns_before; }, Clock::now() + std::chrono::seconds(30))) {
    *error = "QEMU did not answer on QMP:\n" + Report();
    return false;
  }
  return true;
}

void QemuMachine::Stop() {
  if (pid_ > 0) {
    // SIGTERM lets QEMU remove its snapshot overlay; SIGKILL if it hangs.
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(50 * 1000);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  CloseFd(serial_fd_);
  CloseFd(qmp_fd_);
}

void QemuMachine::ReadSerial() {
  char buffer[4096];
  ssize_t n = read(serial_fd_, buffer, sizeof buffer);
  if (n > 0) {
    arrivals_.emplace_back(serial_.size(), Clock::now());
    serial_.append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    exited_ = true;
  }
}

void QemuMachine::ReadQmp() {
  char buffer[4096];
  ssize_t n = read(qmp_fd_, buffer, sizeof buffer);
  if (n > 0) {
    qmp_pending_.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = qmp_pending_.find('\n')) != std::string::npos) {
      HandleQmpLine(std::string_view(qmp_pending_).substr(0, end));
      qmp_pending_.erase(0, end + 1);
    }
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    exited_ = true;
  }
}

// QEMU writes one JSON object per line; only resets and command completions
// matter here, so a key match is enough.
void QemuMachine::HandleQmpLine(std::string_view line) {
  if (line.find("\"event\": \"RESET\"") != std::string_view::npos) {
    resets_.push_back({serial_.size(), Clock::now()});
  } else if (line.find("\"return\"") != std::string_view::npos || line.find("\"error\"") != std::string_view::npos) {
    ++qmp_returns_;
  }
}

void QemuMachine::Pump(Clock::time_point until) {
  if (exited_ || serial_fd_ < 0) return;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  pollfd fds[2] = {{serial_fd_, POLLIN, 0}, {qmp_fd_, POLLIN, 0}};
  int ready = poll(fds, 2, static_cast<int>(std::clamp<long long>(left, 0, 100)));
  if (ready <= 0) return;
  // Serial first: a reset reported on QMP comes after everything the guest
  // printed before it, and the transcript must keep that order.
  if (fds[0].revents) ReadSerial();
  if (fds[1].revents) ReadQmp();
}

bool QemuMachine::WaitUntil(const std::function<bool()> &condition, Clock::time_point deadline) {
  while (!condition()) {
    if (exited_ || Clock::now() >= deadline) return condition();
    Pump(deadline);
  }
  return true;
}

void QemuMachine::Observe(Clock::duration duration) {
  const auto until = Clock::now() + duration;
  while (!exited_ && Clock::now() < until) Pump(until);
}

std::size_t QemuMachine::WaitForSerial(std::string_view text, std::size_t from, Clock::time_point deadline) {
  std::size_t found = std::string::npos;
  WaitUntil(
      [&] {
        found = serial_.find(text, from);
        return found != std::string::npos;
      },
      deadline);
  return found;
}

bool QemuMachine::WaitForResets(std::size_t count, Clock::time_point deadline) {
  return WaitUntil([&] { return resets_.size() >= count; }, deadline);
}

void QemuMachine::TypeOnSerial(std::string_view bytes) { SendAll(serial_fd_, bytes); }

bool QemuMachine::MonitorCommand(std::string_view command, Clock::time_point deadline) {
  std::string request = "{\"execute\": \"human-monitor-command\", \"arguments\": {\"command-line\": \"";
  for (char c : command) {
    if (c == '"' || c == '\\') request += '\\';
    request += c;
  }
  request += "\"}}\n";
  const std::size_t returns_before = qmp_returns_;
  return SendAll(qmp_fd_, request) && WaitUntil([&] { return qmp_returns_ > returns_before; }, deadline);
}

Clock::time_point QemuMachine::ArrivalOf(std::size_t offset) const {
  auto after = std::upper_bound(arrivals_.begin(), arrivals_.end(), offset,
                                [](std::size_t value, const auto &arrival) { return value < arrival.first; });
  return after == arrivals_.begin() ? Clock::time_point{} : std::prev(after)->second;
}

std::string QemuMachine::Report() const {
  std::string out = "---- serial console ----\n";
  std::size_t at = 0;
  for (const ResetEvent &reset : resets_) {
    AppendVisible(out, std::string_view(serial_).substr(at, reset.serial_offset - at));
    out += "\n---- platform reset ----\n";
    at = reset.serial_offset;
  }
  AppendVisible(out, std::string_view(serial_).substr(at));
  out += "\n---- QEMU ----\n";
  std::ifstream log(QemuLogPath(options_));
  std::stringstream text;
  text << log.rdbuf();
  out += text.str();
  if (exited_) out += "(QEMU has exited)\n";
  return out;
}

std::vector<Prompt> FindPrompts(const std::string &serial, std::size_t from, std::size_t to) {
  std::vector<Prompt> prompts;
  const std::string_view text = std::string_view(serial).substr(0, std::min(to, serial.size()));
  for (std::size_t at = text.find(kPromptHead, from); at != std::string_view::npos;
       at = text.find(kPromptHead, at + 1)) {
    std::string_view rest = text.substr(at + kPromptHead.size());
    int seconds = -1;
    if (rest.size() >= 1 + kPromptTail.size() && rest[0] >= '0' && rest[0] <= '9' &&
        rest.substr(1, kPromptTail.size()) == kPromptTail) {
      seconds = rest[0] - '0';
    }
    prompts.push_back({seconds, at});
  }
  return prompts;
}

std::vector<int> SecondsOf(const std::vector<Prompt> &prompts) {
  std::vector<int> seconds;
  for (const Prompt &prompt : prompts) seconds.push_back(prompt.seconds);
  return seconds;
}

}  // namespace e2e
