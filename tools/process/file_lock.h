// Exclusive locks on what a host tool writes or reads alone (its reports,
// its log directory, a serial port), taken the way other programs take
// theirs (flock: picocom, another monitor), with the holder named where the
// kernel tells who it is.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace file_lock {

// Takes an exclusive flock on `fd` without waiting; it lasts while the
// descriptor is open. False only when another holds a lock on the file,
// `holder` then its pid (0 when unknown); a file system without locks
// holds nothing.
bool LockExclusive(int fd, pid_t& holder);

// Whether another holds a lock on the file at `path` now, taking none: its
// pid (0 when unknown), or nothing when it is free, not there or not a
// regular file.
std::optional<pid_t> HeldBy(const std::string& path);

// " (pid 1234)" for a known holder, empty for an unknown one.
std::string HolderText(pid_t holder);

}  // namespace file_lock
