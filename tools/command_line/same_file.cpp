#include "tools/command_line/same_file.h"

#include <filesystem>
#include <system_error>

namespace command_line {
namespace {

namespace fs = std::filesystem;

// Where a path leads, whether or not it exists yet: links and dots resolved.
fs::path Resolved(const std::string& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(fs::absolute(path, error), error);
  if (error) return fs::absolute(path, error).lexically_normal();
  if (!resolved.has_filename()) resolved = resolved.parent_path();  // "dir/." ends in a separator
  return resolved;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  if (fs::equivalent(a, b, error) && !error) return true;
  return Resolved(a) == Resolved(b);
}

bool InDirectory(const std::string& file, const std::string& directory) {
  const fs::path parent = fs::path(file).parent_path();
  return SameFile(parent.empty() ? "." : parent.string(), directory);
}

}  // namespace command_line
