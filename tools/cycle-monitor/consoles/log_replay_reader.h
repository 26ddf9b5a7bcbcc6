// Reads a console log (evidence/console_log.h) back, with its times and marks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tools/cycle-monitor/evidence/console_log.h"

namespace cycle_monitor {

// Reads a console log back: with line times when it was written by
// TimestampedLog, as plain bytes without times otherwise.
class LogReplayReader {
 public:
  using Sink = std::function<void(double time, std::string_view bytes)>;
  // `first_bytes` decides the format: call Detect once before Feed.
  void Detect(std::string_view first_bytes);
  bool timed() const { return timed_; }
  // The line of a timed log being read (a mark, while it is handed out), from 1.
  std::uint64_t line() const { return lines_done_ + 1; }
  // Why the log cannot be read on ("line 7: the time ..."); Feed reads
  // nothing more once it is set.
  const std::string& error() const { return error_; }
  // The console's bytes go to `sink`, the marks to `marks` (dropped if empty).
  void Feed(std::string_view chunk, const Sink& sink, const Sink& marks = Sink());
  // At the end of the log: passes on what is still held back of the last
  // line (its newline, or a start too short to tell from a time prefix). A
  // mark cut short by the end of the file is dropped: it may be only part of one.
  void FlushPartialLine(const Sink& sink);

 private:
  static constexpr std::size_t kMaxPrefix = 40;
  // Room for a header with a long name and meta (options keep them within).
  static constexpr std::size_t kMaxMark = 65536;
  // Feed's stages: each takes from the front of `chunk` what it reads.
  void ReadMark(std::string_view& chunk, const Sink& marks);        // a mark's text, up to its newline
  void ReadPrefix(std::string_view& chunk, const Sink& sink);       // a line's time prefix
  void ReadConsoleText(std::string_view& chunk, const Sink& sink);  // the console's text, up to a newline
  void ClosePrefix(const Sink& sink);
  void ReleaseNewline(const Sink& sink);
  bool timed_ = false;
  bool at_line_start_ = true;
  std::string prefix_;  // a line's time prefix, which may span chunks
  double time_ = 0;
  // A console line's ending newline, held while the next line could be a
  // mark that cuts it.
  bool newline_held_ = false;
  double newline_time_ = 0;
  bool in_mark_ = false;
  std::string mark_;
  double mark_time_ = 0;
  std::uint64_t lines_done_ = 0;
  std::string error_;
};

}  // namespace cycle_monitor
