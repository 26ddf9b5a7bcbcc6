// The one rule for a file a program takes as a disk image or firmware
// (--qemu, journal new, --journal, qemu-boot): a file or a disk, readable
// and not empty, checked without waiting. QEMU's own messages for these are
// obscure, and a named pipe would block any open until something writes it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace command_line {

inline bool ReadableFile(const std::string& path, std::string& why) {
  // Non-blocking, so that opening a named pipe or a device returns at once.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISBLK(info.st_mode))) {
    const mode_t type = info.st_mode & S_IFMT;
    why = std::string("it is ") +
          (type == S_IFIFO    ? "a named pipe"
           : type == S_IFDIR  ? "a directory"
           : type == S_IFCHR  ? "a character device"
           : type == S_IFSOCK ? "a socket"
                              : "something else") +
          ", not a regular file";
    close(fd);
    return false;
  }
  char byte;
  const ssize_t got = read(fd, &byte, 1);
  const int saved = errno;
  close(fd);
  if (got < 0) why = std::strerror(saved);
  if (got == 0) why = "it is empty";
  return got > 0;
}

}  // namespace command_line
