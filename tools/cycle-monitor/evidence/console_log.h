// Console logs: written with the arrival time at the start of every line
// ("[    12.345] "), so a saved log can be replayed with its timing, and a
// bounded buffer of recent output from which a failed cycle's log is cut.
//
// Beside the console's own lines, a log holds marks of what the monitor saw
// or did that the console does not show (a reset reported by QEMU, ESC
// typed, a deadline decided by the clock), so that a replay decides as the
// live run did. A mark is a line of its own, "[    12.345]#reset", with no
// space after the time, so no console line can pass for one. A mark that
// falls in the middle of a console line cuts it: "\n[    12.345]+reset\n",
// and the reader joins the two halves again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace cycle_monitor {

// Writes into `out` without flushing it: whoever owns the stream decides when
// the text reaches the disk.
class TimestampedLog {
 public:
  explicit TimestampedLog(std::ostream& out) : out_(out) {}
  void Write(double time, std::string_view bytes);
  // A mark: `text` (one line; line breaks in it become spaces) at `time`.
  void Mark(double time, std::string_view text);

 private:
  std::ostream& out_;
  bool at_line_start_ = true;
};

// The latest time a log may give a line, in seconds: some 31 years, far
// past any run, and small enough that its milliseconds (1e12) are exact in
// a double and fit every integer the monitor counts time in.
inline constexpr double kMaxLogTime = 1e9;

// What `first_bytes`, the beginning of a file (or all of it), is when it
// cannot be a console log: "a JSON document", "binary data", ...; empty when
// it may be one. A console log is text: a timed log, or any capture (line
// noise in it is fine).
std::string NotAConsoleLog(std::string_view first_bytes);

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

// Parses a log line's time prefix, "[    12.345] " at the start of `text`;
// returns its length or 0. `kind` is the character after the time: ' ' for a
// console line, '#' for a mark, '+' for a mark that cut a console line.
std::size_t ParseLinePrefix(std::string_view text, double& time, char& kind);

class RecentOutput {
 public:
  explicit RecentOutput(std::size_t capacity = 1 << 20) : capacity_(capacity) {}
  void Add(double time, std::string_view bytes);
  // Writes the output that arrived between `from` and `to`, and not before
  // stream offset `from_offset`, as a timestamped log.
  void WriteWindow(double from, double to, std::uint64_t from_offset, std::ostream& out) const;
  std::uint64_t offset() const { return offset_; }  // bytes seen so far
  std::size_t RetainedBytes() const { return used_; }

 private:
  struct Chunk {
    double time;
    std::uint64_t offset;
    std::string bytes;
  };
  // Each chunk also costs its bookkeeping: count it, so byte-by-byte input
  // cannot outgrow the capacity.
  static constexpr std::size_t kChunkCost = sizeof(Chunk) + 16;
  std::size_t capacity_;
  std::size_t used_ = 0;
  std::uint64_t offset_ = 0;
  std::deque<Chunk> chunks_;
};

}  // namespace cycle_monitor
