// The SHA-256 of a file, so that a report names exactly the image it booted.
#pragma once

#include <optional>
#include <string>

namespace cycle_monitor {

// Lower-case hex; nothing and a one-line `error` when the file cannot be read.
std::optional<std::string> FileSha256(const std::string& path, std::string& error);

}  // namespace cycle_monitor
