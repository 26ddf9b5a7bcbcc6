#include "tools/cycle-monitor/evidence/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace cycle_monitor {

ReportFile::~ReportFile() {
  if (fd_ >= 0) close(fd_);
}

bool ReportFile::Fail(const char* what) {
  if (error_.empty()) error_ = std::string(what) + " " + path_ + ": " + std::strerror(errno);
  return false;
}

bool ReportFile::StillNamed() {
  struct stat info {};
  if (!seekable_ || fstat(fd_, &info) != 0 || info.st_nlink > 0) return true;
  if (error_.empty()) error_ = "cannot write " + path_ + ": the file was deleted (or its folder removed) during the run";
  return false;
}

bool ReportFile::Open(const std::string& path) {
  path_ = path;
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) return Fail("cannot write");
  // Only a regular file is written in place; a pipe or a device is written
  // straight through.
  struct stat info {};
  seekable_ = fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
  return true;
}

bool ReportFile::WriteAt(std::uint64_t offset, std::string_view text) {
  if (!error_.empty()) return false;
  if (fd_ < 0) {
    errno = EBADF;
    return Fail("cannot write");
  }
  if (!seekable_ && offset != size_) {
    errno = ESPIPE;
    return Fail("cannot write");
  }
  std::uint64_t at = offset;
  while (!text.empty()) {
    const ssize_t written = seekable_ ? pwrite(fd_, text.data(), text.size(), static_cast<off_t>(at))
                                      : write(fd_, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return Fail("cannot write");
    }
    text.remove_prefix(static_cast<std::size_t>(written));
    at += static_cast<std::uint64_t>(written);
  }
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
  StillNamed();
  const int result = close(fd_);
  fd_ = -1;
  if (result != 0) return Fail("cannot close");
  return error_.empty();
}

std::string MakeFreshFolder(std::string_view prefix, std::string& error) {
  std::error_code code;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(code);
  std::string path = ((code ? std::filesystem::path("/tmp") : temp) / prefix).string() + ".XXXXXX";
  if (mkdtemp(path.data()) != nullptr) return path;
  error = "cannot make a folder " + path + ": " + std::strerror(errno);
  return {};
}

}  // namespace cycle_monitor
