// Whether two paths given to a host program name one file, so that an output
// never lands on an input or on another output.
#pragma once

#include <string>

namespace command_line {

// The same file, whether or not it exists yet: the same place after links
// and dots are resolved, or one file under two names (a hard link).
bool SameFile(const std::string& a, const std::string& b);

// `file` is directly in `directory` (a file named without a folder is in ".").
bool InDirectory(const std::string& file, const std::string& directory);

}  // namespace command_line
