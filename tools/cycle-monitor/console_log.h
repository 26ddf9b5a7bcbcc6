// Console logs: written with the arrival time at the start of every line
// ("[    12.345] "), so a saved log can be replayed with its timing, and a
// bounded buffer of recent output from which a failed cycle's log is cut.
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

 private:
  std::ostream& out_;
  bool at_line_start_ = true;
};

// Reads a console log back: with line times when it was written by
// TimestampedLog, as plain bytes without times otherwise.
class LogReplayReader {
 public:
  using Sink = std::function<void(double time, std::string_view bytes)>;
  // `first_bytes` decides the format: call Detect once before Feed.
  void Detect(std::string_view first_bytes);
  bool timed() const { return timed_; }
  void Feed(std::string_view chunk, const Sink& sink);
  // Passes on whatever is still held back (end of the log).
  void Finish(const Sink& sink);

 private:
  static constexpr std::size_t kMaxPrefix = 40;
  bool timed_ = false;
  bool at_line_start_ = true;
  std::string prefix_;  // a line's time prefix, which may span chunks
  double time_ = 0;
};

// Parses "[    12.345] " at the start of `text`; returns its length or 0.
std::size_t ParseTimePrefix(std::string_view text, double& time);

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
