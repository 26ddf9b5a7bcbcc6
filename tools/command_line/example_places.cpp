#include "tools/command_line/example_places.h"

#include <filesystem>
#include <system_error>

namespace command_line {
namespace {

namespace fs = std::filesystem;

// The image's folder relative to the programs' folder once installed
// (GNUInstallDirs' bin and share), set by the build.
#ifndef REBOOT_STRESS_DATA_FROM_BIN
#error "REBOOT_STRESS_DATA_FROM_BIN is set by tools/command_line/CMakeLists.txt"
#endif
constexpr std::string_view kDataFromBin = REBOOT_STRESS_DATA_FROM_BIN;
constexpr std::string_view kImageName = "reboot-stress.img";
// A program whose path cannot be read is taken for the package's.
constexpr std::string_view kPackagedProgram = "/usr/bin/reboot-stress";

// `path` as a user at `current_dir` would type it: relative when it lies
// below (from the top of the source tree: "build"), absolute otherwise and
// from "/", where a relative path reads like a typo.
std::string AsTyped(const fs::path& path, const fs::path& current_dir) {
  if (current_dir.empty() || current_dir == current_dir.root_path()) return path.string();
  const fs::path relative = path.lexically_relative(current_dir);
  if (relative.empty() || *relative.begin() == "..") return path.string();
  return relative.string();
}

}  // namespace

ExamplePlaces ExamplePlacesFor(const std::string& program, const std::string& current_dir) {
  const fs::path folder = fs::path(program).parent_path();
  std::error_code code;
  if (fs::exists(folder / kImageName, code)) {
    const std::string build = AsTyped(folder, current_dir);
    return {build, build};
  }
  return {(folder / kDataFromBin).lexically_normal().string(), "~"};
}

ExamplePlaces ThisProgramsExamplePlaces() {
  std::error_code code;
  fs::path program = fs::read_symlink("/proc/self/exe", code);
  if (code) program = kPackagedProgram;
  fs::path current = fs::current_path(code);
  if (code) current.clear();
  return ExamplePlacesFor(program.string(), current.string());
}

std::string WithExamplePlaces(std::string_view text, const ExamplePlaces& places) {
  std::string out;
  out.reserve(text.size());
  constexpr std::string_view kImageDir = "@IMAGE_DIR@";
  constexpr std::string_view kWorkDir = "@WORK_DIR@";
  for (std::size_t at = 0; at < text.size();) {
    if (text.substr(at).starts_with(kImageDir)) {
      out += places.image_dir;
      at += kImageDir.size();
    } else if (text.substr(at).starts_with(kWorkDir)) {
      out += places.work_dir;
      at += kWorkDir.size();
    } else {
      out += text[at++];
    }
  }
  return out;
}

}  // namespace command_line
