#include "tools/cycle-monitor/consoles/serial_port_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tools/process/file_lock.h"

namespace cycle_monitor {
namespace {

constexpr const char* kLockDirectory = "/var/lock";

std::string InUse(const std::string& device, const std::string& holder) {
  return "the serial port " + device + " is in use by another program" + (holder.empty() ? "" : " (" + holder + ")");
}

// The lock file's name: the device's own path below /dev, '/' made '_'
// ("/dev/ttyUSB0": LCK..ttyUSB0), so that every link to it finds one file.
std::string LockFileOf(const std::string& device) {
  std::error_code error;
  std::string name = std::filesystem::canonical(device, error).string();
  if (error || name.rfind("/dev/", 0) != 0) return {};
  name.erase(0, 5);
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return std::string(kLockDirectory) + "/LCK.." + name;
}

// The live program a lock file names, or 0 when it names none (gone: a
// stale file, removed).
pid_t LiveOwner(const std::string& lock_file) {
  std::ifstream file(lock_file);
  long pid = 0;
  if (!(file >> pid) || pid <= 0) return 0;
  if (pid != getpid() && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) return static_cast<pid_t>(pid);
  unlink(lock_file.c_str());
  return 0;
}

}  // namespace

bool SerialPortLock::TakeLockFile(const std::string& device, std::string& error) {
  const std::string lock_file = LockFileOf(device);
  if (lock_file.empty()) return true;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (const pid_t owner = LiveOwner(lock_file)) {
      error = InUse(device, "pid " + std::to_string(owner) + ", lock file " + lock_file);
      return false;
    }
    const int fd = open(lock_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // another took it just now: look again
      return true;                    // no lock directory we may write: the other locks still hold
    }
    // The format the others write: the pid in ten columns and a line feed.
    char text[16];
    const int size = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    const bool written = write(fd, text, static_cast<std::size_t>(size)) == size;
    close(fd);
    if (!written) {
      unlink(lock_file.c_str());
      return true;
    }
    lock_file_ = lock_file;
    return true;
  }
  return true;
}

bool SerialPortLock::TakeDevice(const std::string& device, int fd, std::string& error) {
  pid_t holder = 0;
  if (!file_lock::LockExclusive(fd, holder)) {
    error = InUse(device, holder > 0 ? "pid " + std::to_string(holder) : "");
    return false;
  }
  ioctl(fd, TIOCEXCL);
  return true;
}

void SerialPortLock::Release() {
  if (lock_file_.empty()) return;
  // Only while it is still ours.
  std::ifstream file(lock_file_);
  long pid = 0;
  if (file >> pid && pid == getpid()) unlink(lock_file_.c_str());
  lock_file_.clear();
}

}  // namespace cycle_monitor
