#include "tools/command_line/build_version.h"

namespace command_line {

// Defined for this file alone, so that a new commit rebuilds one file.
std::string_view BuildVersion() { return REBOOT_STRESS_VERSION; }

}  // namespace command_line
