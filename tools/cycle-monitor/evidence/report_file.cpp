/*
 * Writes a file in place at given offsets when it is a regular one, and strictly forward when it
 * is a pipe, a device or standard output. Open picks the mode and must come first; Append is a
 * WriteAt at size_, the end as known here. The first failure stays in error_ and makes later
 * writes return false, so Close still reports it.
 */
#include "tools/cycle-monitor/evidence/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tools/process/file_lock.h"

namespace cycle_monitor {

ReportFile::~ReportFile() {
  if (fd_ >= 0) close(fd_);
}

// Reads errno, so nothing that may change it can come between the failed call and this one.
bool ReportFile::Fail(const char* what) {
  if (error_.empty()) error_ = std::string(what) + " " + path_ + ": " + std::strerror(errno);
  return false;
}

// A deleted file still takes writes through its open descriptor, and they are lost at close; a
// link count of zero gives it away.
bool ReportFile::StillNamed() {
  struct stat info {};
  if (!seekable_ || fstat(fd_, &info) != 0 || info.st_nlink > 0) return true;
  if (error_.empty())
    error_ = "cannot write " + path_ + ": the file was deleted (or its folder removed) during the run";
  return false;
}

bool ReportFile::Open(const std::string& path) {
  path_ = path;
  // A duplicate numbered 3 or higher, so that closing fd_ leaves standard output itself open.
  if (path == kStandardOutput) {
    // Never seeks: standard output may be a file that holds more than this.
    fd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0) return Fail("cannot write");
    seekable_ = false;
    standard_output_ = true;
    return true;
  }
  // Emptied only once it is ours: a file another run writes stays whole.
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return Fail("cannot write");
  // Only a regular file is written in place; a pipe or a device is written
  // straight through.
  struct stat info {
  }, out{};
  seekable_ = fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
  // Device and inode together identify a file, whatever path led to it.
  standard_output_ = fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == info.st_dev && out.st_ino == info.st_ino;
  if (!seekable_) return true;
  pid_t holder = 0;
  if (!file_lock::LockExclusive(fd_, holder)) {
    held_by_ = holder;
    error_ = InUseByAnotherRun(path, holder);
    close(fd_);
    fd_ = -1;
    return false;
  }
  if (ftruncate(fd_, 0) != 0) return Fail("cannot write");
  return true;
}

bool ReportFile::WriteAt(std::uint64_t offset, std::string_view text) {
  if (!error_.empty()) return false;
  if (fd_ < 0) {
    errno = EBADF;
    return Fail("cannot write");
  }
  // A stream can only go on from its end.
  if (!seekable_ && offset != size_) {
    errno = ESPIPE;
    return Fail("cannot write");
  }
  std::uint64_t at = offset;
  // A write may take only part: of 100 bytes with 60 taken, the other 40 go 60 further on.
  while (!text.empty()) {
    const ssize_t written = seekable_ ? pwrite(fd_, text.data(), text.size(), static_cast<off_t>(at))
                                      : write(fd_, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write of nothing sets no errno, and trying again could loop forever.
      if (written == 0) errno = EIO;
      return Fail("cannot write");
    }
    text.remove_prefix(static_cast<std::size_t>(written));
    at += static_cast<std::uint64_t>(written);
  }
  // Overwriting inside the file leaves the end alone: 20 bytes at 100 in a file of 500 keep size_
  // at 500.
  if (at > size_) size_ = at;
  return StillNamed();
}

bool ReportFile::Append(std::string_view text) { return WriteAt(size_, text); }

bool ReportFile::Truncate(std::uint64_t size) {
  if (!error_.empty()) return false;
  if (seekable_ && ftruncate(fd_, static_cast<off_t>(size)) != 0) return Fail("cannot write");
  size_ = size;
  return true;
}

bool ReportFile::Close() {
  if (fd_ < 0) return error_.empty();
  // Needs the descriptor, so it precedes close; its verdict reaches the caller through error_.
  StillNamed();
  const int result = close(fd_);
  fd_ = -1;
  if (result != 0) return Fail("cannot close");
  return error_.empty();
}

std::string InUseByAnotherRun(const std::string& what, pid_t holder) {
  return what + " is in use by another run" + file_lock::HolderText(holder);
}

std::string FolderLockPath(const std::string& folder) { return folder + "/.cycle-monitor.lock"; }

std::string MakeFreshFolder(std::string_view prefix, std::string& error) {
  std::error_code code;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(code);
  std::string path = ((code ? std::filesystem::path("/tmp") : temp) / prefix).string() + ".XXXXXX";
  // mkdtemp replaces the six X's in `path` itself, which then names the new folder.
  if (mkdtemp(path.data()) != nullptr) return path;
  error = "cannot make a folder " + path + ": " + std::strerror(errno);
  return {};
}

}  // namespace cycle_monitor
