// A console log saved earlier (by cycle-monitor, with times, or captured by
// anything else, without), read back as fast as it can be read.
#pragma once

#include <array>
#include <fstream>
#include <optional>
#include <string>

#include "tools/cycle-monitor/console_log.h"
#include "tools/cycle-monitor/console_source.h"

namespace cycle_monitor {

class ReplayConsole : public ConsoleSource {
 public:
  explicit ReplayConsole(std::string path) : path_(std::move(path)) {}
  std::string Describe() const override { return "replay " + path_; }
  std::optional<std::string> Open(asio::io_context& io) override;
  void Adjust(SessionSettings& settings) const override;
  void Start(ConsoleHandlers handlers) override;
  void Type(char) override {}
  void Close() override { closed_ = true; }
  bool RealTime() const override { return false; }
  double Now() const override { return time_; }

 private:
  void ReadMore();

  std::string path_;
  asio::io_context* io_ = nullptr;
  std::ifstream file_;
  std::array<char, 65536> buffer_{};
  std::size_t held_ = 0;  // bytes read by Open to tell the log's format
  LogReplayReader reader_;
  ConsoleHandlers handlers_;
  double time_ = 0;
  bool closed_ = false;
};

}  // namespace cycle_monitor
