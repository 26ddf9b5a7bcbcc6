// Where a failed cycle's own logs go.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cycle_monitor {

// A failed cycle's own logs in `directory`: "logs/cycle-000042-hang.log",
// "logs/cycle-000042-recovery.log".
std::string CycleLogPath(const std::string& directory, std::uint64_t number, std::string_view kind);
// True for a file name such a log could have (any number, any kind).
bool IsCycleLogName(std::string_view name);

}  // namespace cycle_monitor
