// What the monitor's tests share: a scratch folder, a file's bytes, and a
// cycle record built in one line.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "tests/countdown_prompt.h"
#include "tools/cycle-monitor/tracking/cycle_tracker.h"

namespace cycle_monitor::test_support {

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string name = (std::filesystem::temp_directory_path() / "cycle-monitor-test.XXXXXX").string();
    path = mkdtemp(name.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A cycle that showed every prompt of its countdown.
inline CycleRecord MakeCycle(std::uint64_t number, Outcome outcome, std::optional<double> boot,
                             std::string reason = "") {
  CycleRecord record;
  record.number = number;
  record.outcome = outcome;
  record.boot_time = boot;
  record.reason = std::move(reason);
  record.prompts = countdown_test::WholeCountdown();
  return record;
}

}  // namespace cycle_monitor::test_support
