// A LAVA job's log (lava_log.h) as the console: the machine's lines
// at the times the dispatcher logged them, and beside them, as marks, what
// the lab did: its power-on, the ESC it typed and its check of the stop.
// The log is read through when opened (a file, or "-": standard input, e.g.
// from `lavacli jobs logs --raw`), so that one that is not a LAVA log is
// refused before anything is written; its events go to a temporary file
// meanwhile, not to memory, and run from there as fast as they can be read.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "tools/cycle-monitor/consoles/console_source.h"
#include "tools/cycle-monitor/consoles/lava_job.h"
#include "tools/cycle-monitor/consoles/lava_log.h"

namespace cycle_monitor {

class LavaLogConsole : public ConsoleSource {
 public:
  // `job_path`: the job's definition (lava_job.h), or empty.
  LavaLogConsole(std::string path, std::string job_path) : path_(std::move(path)), job_path_(std::move(job_path)) {}
  std::string Describe() const override { return "lava-log " + path_; }
  std::optional<std::string> Open(asio::io_context& io) override;
  ConsoleTraits Traits() const override;
  void Start(ConsoleHandlers handlers) override;
  void Type(char) override {}
  void Close() override;
  double Now() const override { return time_; }

 private:
  void FeedSome();

  std::string path_;
  std::string job_path_;
  asio::io_context* io_ = nullptr;
  LavaLog log_;  // its facts; the events are in spool_
  LavaJob job_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> spool_{nullptr, std::fclose};
  ConsoleHandlers handlers_;
  double time_ = 0;
  bool closed_ = false;
};

}  // namespace cycle_monitor
