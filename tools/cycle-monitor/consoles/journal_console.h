// A machine's cycle journal as the console (--journal FILE|IMAGE|DIR): a copy
// of the journal, a mounted boot volume, or a disk image read with mtools.
// Read whole when opened, so that what is not a journal is refused before
// anything is written; its cycles are handed to the run whole, as the
// journal tells them (journal_cycles.h), with the run's end.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "tools/cycle-monitor/consoles/console_source.h"
#include "tools/cycle-monitor/consoles/journal_cycles.h"

namespace cycle_monitor {

class JournalConsole : public ConsoleSource {
 public:
  explicit JournalConsole(std::string path) : path_(std::move(path)) {}
  std::string Describe() const override { return "journal " + path_; }
  std::optional<std::string> Open(asio::io_context& io) override;
  ConsoleTraits Traits() const override;
  void Start(ConsoleHandlers handlers) override;
  void Type(char) override {}
  void Close() override { closed_ = true; }
  double Now() const override { return time_; }

 private:
  std::string path_;
  asio::io_context* io_ = nullptr;
  JournalRun run_;
  double time_ = 0;
  bool closed_ = false;
};

// Reads the journal at `path` (a journal file, a folder, a disk image) into
// its run. False with a one-line `error`.
bool ReadJournalAt(const std::string& path, JournalRun& run, std::string& error);

}  // namespace cycle_monitor
