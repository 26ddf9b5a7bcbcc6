// A console log saved earlier (by cycle-monitor, with times, or captured by
// anything else, without), read back as fast as it can be read: a file, or
// a pipe that another program writes ("-": standard input). What is not a
// console log (a report, a binary file) is refused at once. A log holds one
// run: where another run's log was joined to it (a second header mark), the
// replay ends.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <asio.hpp>

#include "tools/cycle-monitor/consoles/console_source.h"
#include "tools/cycle-monitor/consoles/log_replay_reader.h"

namespace cycle_monitor {

class ReplayConsole : public ConsoleSource {
 public:
  explicit ReplayConsole(std::string path) : path_(std::move(path)) {}
  ~ReplayConsole() override;
  std::string Describe() const override;
  std::optional<std::string> Open(asio::io_context& io) override;
  ConsoleTraits Traits() const override;
  void Start(ConsoleHandlers handlers) override;
  void Type(char) override {}
  std::optional<std::string> InputError() const override { return input_error_; }
  void Close() override;
  double Now() const override { return time_; }

 private:
  void ReadMore();
  void Feed(std::size_t size);
  void End(bool failed);
  // The log as the user named it, for messages.
  std::string Name() const { return path_ == "-" ? "standard input" : path_; }
  // The replay stops before another run, which begins at `line`.
  void StopBeforeRun(std::uint64_t line);

  std::string path_;
  std::string header_;  // the live run's header mark, if the log has one
  asio::io_context* io_ = nullptr;
  int fd_ = -1;
  // A pipe is read through the I/O loop, so that a signal is handled while
  // it waits for more; a file is read a chunk at a time between events.
  std::optional<asio::posix::stream_descriptor> pipe_;
  std::array<char, 65536> buffer_{};
  std::size_t held_ = 0;  // bytes read by Open to tell the log's format
  LogReplayReader reader_;
  ConsoleHandlers handlers_;
  double time_ = 0;
  bool closed_ = false;
  // A file holding several runs' logs: how many, and where the second begins.
  std::uint64_t runs_ = 1;
  std::uint64_t next_run_line_ = 0;
  std::uint64_t next_run_offset_ = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t fed_ = 0;  // bytes of the log fed so far
  bool run_over_ = false;  // the next run's header was reached
  std::optional<std::string> input_error_;
};

}  // namespace cycle_monitor
