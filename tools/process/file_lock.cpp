#include "tools/process/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace file_lock {
namespace {

// The pid of a flock on the file `fd` is open on, from /proc/locks, whose
// lines read "1: FLOCK  ADVISORY  WRITE 1234 fe:01:5678 0 EOF" (device in
// hex, inode in decimal; waiters are marked "->" and skipped).
pid_t FlockHolder(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return 0;
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, file;
    long pid = 0;
    if (!(fields >> number >> kind) || kind != "FLOCK") continue;
    if (!(fields >> advisory >> mode >> pid >> file)) continue;
    unsigned major_number = 0, minor_number = 0;
    unsigned long inode = 0;
    if (std::sscanf(file.c_str(), "%x:%x:%lu", &major_number, &minor_number, &inode) != 3) continue;
    if (major_number == major(info.st_dev) && minor_number == minor(info.st_dev) && inode == info.st_ino) {
      return pid > 0 ? static_cast<pid_t>(pid) : 0;
    }
  }
  return 0;
}

}  // namespace

bool LockExclusive(int fd, pid_t& holder) {
  holder = 0;
  int result;
  while ((result = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (result == 0 || errno != EWOULDBLOCK) return true;
  holder = FlockHolder(fd);
  return false;
}

std::optional<pid_t> HeldBy(const std::string& path) {
  // Only a regular file: opening a terminal or a device may do something.
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<pid_t> holder;
  // A shared lock is refused only while another holds an exclusive one.
  if (flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) holder = FlockHolder(fd);
  close(fd);
  return holder;
}

std::string HolderText(pid_t holder) { return holder > 0 ? " (pid " + std::to_string(holder) + ")" : ""; }

}  // namespace file_lock
