// Runs cycle-monitor as a child process and collects what it said.
#pragma once

#include <string>
#include <vector>

namespace cycle_monitor_test {

struct ProgramResult {
  int exit_status = -1;  // -1: did not exit normally
  std::string out;
  std::string err;
  double seconds = 0;  // wall time, for "within the timeout" checks
};

ProgramResult RunProgram(const std::vector<std::string>& args, const std::string& work_dir);

std::string ReadFile(const std::string& path);

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace cycle_monitor_test
