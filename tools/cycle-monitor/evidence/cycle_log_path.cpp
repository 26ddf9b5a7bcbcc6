/*
 * Builds the path of a cycle's log and recognises such file names; a change to the pattern has to
 * be made in both functions.
 */
#include "tools/cycle-monitor/evidence/cycle_log_path.h"

#include <cstdio>

namespace cycle_monitor {

std::string CycleLogPath(const std::string& directory, std::uint64_t number, std::string_view kind) {
  char name[32];
  std::snprintf(name, sizeof name, "/cycle-%06llu-", static_cast<unsigned long long>(number));
  return directory + name + std::string(kind) + ".log";
}

bool IsCycleLogName(std::string_view name) {
  constexpr std::string_view kHead = "cycle-", kTail = ".log";
  if (name.size() < kHead.size() + 6 + 2 + kTail.size() || name.substr(0, kHead.size()) != kHead ||
      name.substr(name.size() - kTail.size()) != kTail) {
    return false;
  }
  name.remove_prefix(kHead.size());
  name.remove_suffix(kTail.size());
  const std::size_t dash = name.find('-');
  // Numbers are padded to six digits but may be longer: "cycle-1234567-hang.log" passes,
  // "cycle-42-recovery.log" does not.
  if (dash == std::string_view::npos || dash < 6) return false;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return false;
  }
  return dash + 1 < name.size();
}

}  // namespace cycle_monitor
