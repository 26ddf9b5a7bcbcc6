// A file QEMU will be handed must be readable and not empty: QEMU's own
// messages for either are obscure.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qemu_kit {

inline bool ReadableFile(const std::string& path, std::string& why) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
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

}  // namespace qemu_kit
