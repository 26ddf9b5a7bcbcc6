/*
 * Reads a submitted job definition into a LavaJob. The whole text is loaded as YAML and its shape
 * checked, then each metadata entry becomes the cycle count, a label in meta, or is left out. A
 * job without metadata is still valid and leaves both empty. On an error the job may already hold
 * entries read before it, so its contents count only when true is returned.
 */
#include "tools/cycle-monitor/consoles/lava_job.h"

#include <charconv>
#include <sstream>
#include <string_view>

#include <yaml-cpp/yaml.h>

namespace cycle_monitor {
namespace {

bool MetaKey(std::string_view key) {
  return !key.empty() && key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-") ==
                             std::string_view::npos;
}

bool PrintableText(std::string_view text) {
  for (char c : text) {
    // Tabs and line breaks are refused, so a label stays on one line; bytes from 0x80 up pass,
    // which keeps UTF-8 text.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

bool ReadLavaJob(std::istream& in, LavaJob& job, std::string& error) {
  job = LavaJob{};
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    error = "read error";
    return false;
  }
  YAML::Node root;
  try {
    root = YAML::Load(text.str());
  } catch (const YAML::Exception& yaml) {
    // yaml-cpp counts lines from 0.
    error = "not YAML (" + yaml.msg + " at line " + std::to_string(yaml.mark.line + 1) + ")";
    return false;
  }
  if (!root.IsMap() || !root["actions"]) {
    error = "not a LAVA job definition (a mapping with actions)";
    return false;
  }
  const YAML::Node metadata = root["metadata"];
  if (!metadata) return true;
  if (!metadata.IsMap()) {
    error = "its metadata is not a mapping";
    return false;
  }
  for (const auto& entry : metadata) {
    if (!entry.first.IsScalar() || !entry.second.IsScalar()) continue;
    const std::string& key = entry.first.Scalar();
    const std::string& value = entry.second.Scalar();
    if (key == kLavaCyclesKey) {
      std::uint64_t cycles = 0;
      const auto [end, problem] = std::from_chars(value.data(), value.data() + value.size(), cycles);
      // from_chars stops at the first character that is no digit, so the end test refuses "20x"; a
      // sign, a leading space or a number too large for 64 bits is reported in problem.
      if (problem != std::errc() || end != value.data() + value.size() || value.empty()) {
        error = std::string("metadata ") + kLavaCyclesKey + " is not a whole number: '" + value.substr(0, 40) + "'";
        return false;
      }
      if (cycles > 0) job.cycles = cycles;
    } else if (MetaKey(key) && PrintableText(value)) {
      job.meta[key] = value;
    }
  }
  return true;
}

}  // namespace cycle_monitor
