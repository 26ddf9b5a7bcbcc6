#include "tools/qemu/qemu_machine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "tools/command_line/readable_file.h"
#include "tools/process/child_process.h"
#include "tools/qemu/kvm_probe.h"

namespace qemu_kit {
namespace {

namespace fs = std::filesystem;

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// A connected socket pair: ours close-on-exec, QEMU's end moved above the
// standard descriptors so that handing it over clobbers nothing.
bool SocketPair(int& ours, int& theirs, std::string& error) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    error = std::string("cannot create a socket pair: ") + std::strerror(errno);
    return false;
  }
  ours = child_process::MoveAboveStandard(pair[0]);
  theirs = child_process::MoveAboveStandard(pair[1]);
  return ours >= 0 && theirs >= 0;
}

// A temporary state directory: "reboot-stress-qemu." and mkdtemp's six characters.
constexpr char kWorkDirPrefix[] = "reboot-stress-qemu.";

// Removes the temporary directories of machines whose owner is gone: a run
// killed with SIGKILL could not remove its own. A live owner holds the
// flock on its directory's `lock` file, which appears there only once held
// (see LockFreshDir); anything else, not ours, not a directory, or without
// such a file, is left alone.
void RemoveAbandonedWorkDirs(const fs::path& temp) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(temp, fs::directory_options::skip_permission_denied, error)) {
    if (entry.path().filename().string().rfind(kWorkDirPrefix, 0) != 0) continue;
    struct stat info {};
    if (lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) continue;
    const int lock = open((entry.path() / "lock").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0) continue;
    // Held while it is removed: nobody else takes it over meanwhile.
    if (flock(lock, LOCK_EX | LOCK_NB) == 0) fs::remove_all(entry.path(), error);
    close(lock);
  }
}

// The checks before anything is made, in the order QEMU's start would meet
// them: the image, QEMU itself, the firmware.
bool FindParts(const MachineSettings& settings, CommandLineSettings& line, std::string& error) {
  std::string why;
  if (!command_line::ReadableFile(settings.image, why)) {
    error = "cannot read the disk image " + settings.image + ": " + why;
    return false;
  }
  line.binary = child_process::FindProgram(settings.qemu_binary);
  if (line.binary.empty()) {
    error = "QEMU is not installed (" + settings.qemu_binary + " not found; install the qemu-system-x86 package)";
    return false;
  }
  return FindFirmware(settings.firmware, line.firmware, error);
}

}  // namespace

std::string QemuMachine::log_path() const { return state_dir_.empty() ? "" : state_dir_ + "/qemu.log"; }

std::string QemuMachine::LastError() const {
  std::ifstream log(log_path(), std::ios::binary);
  std::string line, last;
  while (std::getline(log, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) last = line;
  }
  return last;
}

bool QemuMachine::PrepareStateDir(const MachineSettings& settings, std::string& error) {
  std::error_code code;
  if (settings.state_dir.empty()) {
    const fs::path temp = fs::temp_directory_path(code);
    if (!code) RemoveAbandonedWorkDirs(temp);
    std::string pattern = (temp / (std::string(kWorkDirPrefix) + "XXXXXX")).string();
    if (code || !mkdtemp(pattern.data())) {
      error = std::string("cannot create a work directory: ") + std::strerror(errno);
      return false;
    }
    state_dir_ = pattern;
    temporary_state_ = true;
    if (!LockFreshDir(error)) {
      Stop();
      return false;
    }
  } else {
    fs::create_directories(settings.state_dir, code);
    if (code) {
      error = "cannot create " + settings.state_dir + ": " + code.message();
      return false;
    }
    state_dir_ = settings.state_dir;
    if (!LockStateDir(error)) {
      state_dir_.clear();
      return false;
    }
  }
  return true;
}

// Two QEMUs on one variable store would overwrite each other's firmware
// variables, and the second Start would copy a fresh store under the first.
// flock ends with this process, so a crash leaves no stale lock behind.
bool QemuMachine::LockStateDir(std::string& error) {
  const std::string path = state_dir_ + "/lock";
  lock_fd_ = child_process::MoveAboveStandard(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (lock_fd_ < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    const int why = errno;
    char text[32] = {};
    const ssize_t n = pread(lock_fd_, text, sizeof text - 1, 0);
    const long holder = n > 0 ? std::strtol(text, nullptr, 10) : 0;
    CloseFd(lock_fd_);
    if (why != EWOULDBLOCK) {
      error = "cannot lock " + path + ": " + std::strerror(why);
    } else {
      error = "another QEMU is running on " + state_dir_ +
              (holder > 0 ? " (pid " + std::to_string(holder) + ")" : std::string());
    }
    return false;
  }
  WriteLockPid(getpid());  // until QEMU runs: this process, which QEMU dies with
  return true;
}

// A temporary directory is locked the same way, against the next run's
// clean-up: the lock file is held before it gets its name, so that a
// directory with a `lock` that can be taken is one whose owner is gone.
bool QemuMachine::LockFreshDir(std::string& error) {
  const std::string held = state_dir_ + "/lock.new";
  lock_fd_ = child_process::MoveAboveStandard(open(held.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (lock_fd_ < 0 || flock(lock_fd_, LOCK_EX) != 0 || rename(held.c_str(), (state_dir_ + "/lock").c_str()) != 0) {
    error = "cannot lock the work directory " + state_dir_ + ": " + std::strerror(errno);
    return false;
  }
  WriteLockPid(getpid());
  return true;
}

void QemuMachine::WriteLockPid(pid_t pid) {
  if (lock_fd_ < 0) return;
  const std::string text = std::to_string(pid) + "\n";
  // The pid only makes a refused start's message clearer: a failed write is no error.
  if (ftruncate(lock_fd_, 0) != 0 || pwrite(lock_fd_, text.data(), text.size(), 0) < 0) return;
}

bool QemuMachine::Start(const MachineSettings& settings, std::string& error) {
  Stop();
  CommandLineSettings line;
  if (!FindParts(settings, line, error)) return false;
  if (!PrepareStateDir(settings, error)) return false;
  if (!CopyVarsStore(settings, line, error)) {
    Stop();
    return false;
  }
  line.image = settings.image;
  line.writable_image = settings.writable_image;
  line.usb_stick = settings.usb_stick;
  line.serial = settings.serial;
  line.listen_host = settings.listen_host;
  line.listen_port = settings.listen_port;
  line.qmp = settings.qmp;
  line.kvm = KvmUsable() && KvmRunsFirmware(line.binary, line.firmware);
  command_line_ = QemuCommandLine(line);
  if (!Launch(settings, error)) {
    Stop();
    return false;
  }
  WriteLockPid(pid_);
  return true;
}

// The firmware writes its variables: it gets a copy, never the template.
// A kept store is named after its firmware, so the two never mix.
bool QemuMachine::CopyVarsStore(const MachineSettings& settings, CommandLineSettings& line, std::string& error) {
  line.vars_copy = state_dir_ + (settings.firmware.secure_boot ? "/ovmf-vars-secure-boot.fd" : "/ovmf-vars.fd");
  std::error_code code;
  if (settings.keep_vars && fs::file_size(line.vars_copy, code) != 0 && !code) return true;
  const std::string partial = line.vars_copy + ".tmp";
  fs::copy_file(line.firmware.vars_template, partial, fs::copy_options::overwrite_existing, code);
  if (!code) fs::permissions(partial, fs::perms::owner_read | fs::perms::owner_write, code);
  if (!code) fs::rename(partial, line.vars_copy, code);
  if (code) {
    error = "cannot copy the firmware variable store to " + state_dir_ + ": " + code.message();
    return false;
  }
  return true;
}

// Starts QEMU on command_line_: its log, its console and QMP channel as the
// settings wire them.
bool QemuMachine::Launch(const MachineSettings& settings, std::string& error) {
  child_process::SpawnOptions spawn;
  spawn.own_process_group = settings.own_process_group;
  spawn.die_with_parent = true;
  int serial_child = -1, qmp_child = -1;
  // QEMU's ends of the channels are ours to close once it has them (or failed to start).
  struct ChildEnds {
    int* fds[3];
    ~ChildEnds() {
      for (int* fd : fds) CloseFd(*fd);
    }
  };
  int log_fd =
      child_process::MoveAboveStandard(open(log_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ChildEnds child_ends{{&serial_child, &qmp_child, &log_fd}};
  if (log_fd < 0) {
    error = "cannot write " + log_path() + ": " + std::strerror(errno);
    return false;
  }
  spawn.stderr_fd = log_fd;
  if (settings.serial == SerialWiring::kTerminal) {
    spawn.stdin_fd = STDIN_FILENO;
  } else {
    spawn.stdout_fd = log_fd;
  }
  if (settings.serial == SerialWiring::kDescriptor) {
    if (!SocketPair(serial_fd_, serial_child, error)) return false;
    spawn.pass_fds.emplace_back(serial_child, kSerialFd);
  }
  if (settings.qmp) {
    if (!SocketPair(qmp_fd_, qmp_child, error)) return false;
    spawn.pass_fds.emplace_back(qmp_child, kQmpFd);
  }
  return child_process::Spawn(command_line_, spawn, pid_, error);
}

std::optional<int> QemuMachine::PollExit() { return WaitForExit(0); }

std::optional<int> QemuMachine::WaitForExit() {
  if (pid_ > 0) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exit_status_ = status;
    pid_ = -1;
  }
  return exit_status_;
}

std::optional<int> QemuMachine::WaitForExit(double seconds) {
  if (pid_ > 0) {
    if (auto status = child_process::WaitForExit(pid_, seconds)) {
      exit_status_ = *status;
      pid_ = -1;
    }
  }
  return exit_status_;
}

void QemuMachine::Stop() {
  if (pid_ > 0) {
    exit_status_ = child_process::StopProcess(pid_, 5.0);
    pid_ = -1;
  }
  CloseFd(serial_fd_);
  CloseFd(qmp_fd_);
  // A temporary directory goes while it is still locked, so that no other
  // run's clean-up takes it for abandoned meanwhile.
  if (temporary_state_ && !state_dir_.empty()) {
    std::error_code ignored;
    fs::remove_all(state_dir_, ignored);
    state_dir_.clear();
  }
  temporary_state_ = false;
  CloseFd(lock_fd_);  // QEMU has ended: the next machine may use the directory
}

}  // namespace qemu_kit
