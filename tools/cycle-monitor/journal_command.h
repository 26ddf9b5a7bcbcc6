// `cycle-monitor journal new IMAGE|DIR`: a new run's journal and settings file
// on a disk image or a mounted boot volume.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace cycle_monitor {

int RunJournalCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// A `--set KEY=VALUE` checked against the keys the application knows
// (app/setting_keys.h); a message when it is not one it would take.
std::optional<std::string> CheckSetting(const std::string& setting);

// The settings file's text: journal=on, the cycles, then every setting as given.
std::string SettingsFileText(const std::optional<std::string>& name, const std::optional<std::uint64_t>& cycles,
                             const std::vector<std::string>& settings);

}  // namespace cycle_monitor
