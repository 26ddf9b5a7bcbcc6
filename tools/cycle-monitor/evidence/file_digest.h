// The SHA-256 of a file, so that a report names exactly the image it booted.
#pragma once

#include <optional>
#include <string>

namespace cycle_monitor {

// Lower-case hex; nothing and `why` ("No such file or directory") when the
// file cannot be read.
std::optional<std::string> FileSha256(const std::string& path, std::string& why);

}  // namespace cycle_monitor
