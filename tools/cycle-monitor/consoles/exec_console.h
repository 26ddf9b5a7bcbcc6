// A console reached through a program (ipmitool's sol activate, conserver's
// console, virsh console, labgrid-client console): the program is run
// directly, its standard input and output are the console, its exit is the
// console going away. Its standard error is kept apart, its last line told
// at the end.
#pragma once

#include <sys/types.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "tools/cycle-monitor/consoles/stream_console.h"

namespace cycle_monitor {

class ExecConsole : public StreamConsole<asio::posix::stream_descriptor> {
 public:
  // `argv` as split from `command`, which names the console in the reports.
  ExecConsole(std::vector<std::string> argv, std::string command)
      : argv_(std::move(argv)), command_(std::move(command)) {}
  ~ExecConsole() override { StopProgram(); }
  std::string Describe() const override { return "exec " + command_; }
  std::optional<std::string> Open(asio::io_context& io) override;
  void NoticeSilentEnd() override;
  // Closes the console and stops the program with its whole process group.
  void Close() override;

 protected:
  std::string EndReason(const asio::error_code& error) override;

 private:
  void ReadErrors();
  void KeepErrors(std::string_view bytes);
  // Reads what the program left in its output and error channels.
  void Drain();
  std::string DescribeEnd(int status);
  void StopProgram();

  std::vector<std::string> argv_;
  std::string command_;
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
  std::optional<asio::posix::stream_descriptor> errors_;
  std::array<char, 1024> error_buffer_{};
  std::string error_line_;  // the standard error's line being written
  std::string last_error_;  // its last whole line that said something
  bool ended_ = false;
};

}  // namespace cycle_monitor
