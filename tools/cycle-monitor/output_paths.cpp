#include "tools/cycle-monitor/output_paths.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "tools/cycle-monitor/evidence/cycle_text.h"

namespace cycle_monitor {
namespace {

namespace fs = std::filesystem;

struct Output {
  std::string what;  // "--json", "the console log"
  std::string path;
};

// The same file, whether or not it exists yet: the same place after links and
// dots are resolved, or one file under two names (a hard link).
// Where a path leads, whether or not it exists yet: links and dots resolved.
fs::path Resolved(const std::string& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(fs::absolute(path, error), error);
  if (error) return fs::absolute(path, error).lexically_normal();
  if (!resolved.has_filename()) resolved = resolved.parent_path();  // "dir/." ends in a separator
  return resolved;
}

// The same file, whether or not it exists yet: the same place, or one file
// under two names (a hard link).
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  if (fs::equivalent(a, b, error) && !error) return true;
  return Resolved(a) == Resolved(b);
}

bool SameDirectory(const fs::path& file, const std::string& directory) {
  const fs::path parent = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  return SameFile(parent.string(), directory);
}

// Could a failed cycle's log, written in `directory`, land on `file`?
bool CycleLogCouldOverwrite(const std::string& file, const std::string& directory, bool fallback_names) {
  const fs::path path(file);
  std::string name = path.filename().string();
  if (fallback_names) {
    constexpr std::string_view kPrefix = "cycle-monitor-";
    if (name.rfind(kPrefix, 0) != 0) return false;
    name.erase(0, kPrefix.size());
  }
  return IsCycleLogName(name) && SameDirectory(path, directory);
}

}  // namespace

std::string CycleLogDirectory(const Options& options) { return options.log_dir.empty() ? "." : options.log_dir; }

std::optional<std::string> CheckOutputPaths(const Options& options) {
  std::vector<Output> outputs;
  for (const Output& output : {Output{"--json", options.json}, Output{"--csv", options.csv},
                               Output{"--junit", options.junit}, Output{"--html", options.html}}) {
    if (!output.path.empty()) outputs.push_back(output);
  }
  if (!options.log_dir.empty()) outputs.push_back({"the console log of --log-dir", options.log_dir + "/console.log"});

  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      if (SameFile(outputs[i].path, outputs[j].path)) {
        return outputs[i].what + " and " + outputs[j].what + " would both write " + outputs[j].path;
      }
    }
  }
  const std::string cycle_logs = CycleLogDirectory(options);
  const bool fallback_names = options.log_dir.empty();
  for (const Output& output : outputs) {
    if (CycleLogCouldOverwrite(output.path, cycle_logs, fallback_names)) {
      return output.what + " " + output.path + " is where a failed cycle's log would be written";
    }
  }
  if (options.console == ConsoleKind::kReplay) {
    for (const Output& output : outputs) {
      if (SameFile(output.path, options.replay_file)) {
        return "refusing to overwrite the log being replayed: " + output.path;
      }
    }
    if (CycleLogCouldOverwrite(options.replay_file, cycle_logs, fallback_names)) {
      return "refusing to replay " + options.replay_file +
             " where this run writes its failed cycles' logs: it could be overwritten (give --log-dir elsewhere)";
    }
  }
  return std::nullopt;
}

}  // namespace cycle_monitor
