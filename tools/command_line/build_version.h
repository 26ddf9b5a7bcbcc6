// The version of this build (git describe's, see cmake/Version.cmake): what
// --version prints and what the reports and the console log's header carry.
#pragma once

#include <string_view>

namespace command_line {

std::string_view BuildVersion();

}  // namespace command_line
