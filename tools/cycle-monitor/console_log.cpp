/*
 * Writes, reads back and buffers console output that arrives in arbitrary pieces. The writer and
 * the reader each remember between calls whether they are at a line start, so a line may be split
 * anywhere. The reader takes the time off each line and hands the text on with it. The
 * recent-output buffer stores timed chunks with their stream offsets, drops the oldest when full,
 * and cuts a window out through the writer.
 */
#include "tools/cycle-monitor/console_log.h"

#include <cstdio>
#include <cstdlib>

namespace cycle_monitor {

// The prefix waits for a line's first byte, so a line split over calls carries the time of its
// start: "ab" at 1.0, then "c\n" at 2.0, gives one line stamped 1.000.
void TimestampedLog::Write(double time, std::string_view bytes) {
  while (!bytes.empty()) {
    if (at_line_start_) {
      char prefix[40];
      std::snprintf(prefix, sizeof prefix, "[%10.3f] ", time);
      out_ << prefix;
      at_line_start_ = false;
    }
    const std::size_t end = bytes.find('\n');
    const std::size_t take = end == std::string_view::npos ? bytes.size() : end + 1;
    out_.write(bytes.data(), static_cast<std::streamsize>(take));
    at_line_start_ = end != std::string_view::npos;
    bytes.remove_prefix(take);
  }
}

std::size_t ParseTimePrefix(std::string_view text, double& time) {
  if (text.size() < 4 || text[0] != '[') return 0;
  std::size_t pos = 1;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  const std::size_t digits_at = pos;
  bool dot = false;
  while (pos < text.size() && ((text[pos] >= '0' && text[pos] <= '9') || (text[pos] == '.' && !dot))) {
    dot = dot || text[pos] == '.';
    ++pos;
  }
  // `time` is set only past this check; on a return of 0 the caller's value is untouched.
  if (pos == digits_at || pos + 1 >= text.size() || text[pos] != ']' || text[pos + 1] != ' ') return 0;
  time = std::strtod(std::string(text.substr(digits_at, pos - digits_at)).c_str(), nullptr);
  return pos + 2;
}

void LogReplayReader::Detect(std::string_view first_bytes) {
  double ignored = 0;
  timed_ = ParseTimePrefix(first_bytes, ignored) > 0;
}

void LogReplayReader::Feed(std::string_view chunk, const Sink& sink) {
  if (!timed_) {
    sink(0, chunk);
    return;
  }
  while (!chunk.empty()) {
    if (at_line_start_) {
      // Gather the prefix up to its closing "] ", however the chunks fall.
      while (!chunk.empty() && prefix_.size() < kMaxPrefix) {
        const char c = chunk.front();
        prefix_.push_back(c);
        chunk.remove_prefix(1);
        // Stopping at a newline keeps a short line without a prefix from swallowing the start of
        // the next one.
        if (c == '\n' || (c == ' ' && prefix_.size() >= 2 && prefix_[prefix_.size() - 2] == ']')) break;
      }
      // Never empty here: the loop above took at least one byte, because a full prefix is always
      // flushed by Finish before the next pass.
      const std::string_view held = prefix_;
      const bool complete = held.size() >= kMaxPrefix || held.back() == '\n' ||
                            (held.size() >= 2 && held.substr(held.size() - 2) == "] ");
      if (!complete) continue;  // chunk used up: the prefix goes on in the next one
      Finish(sink);
      continue;
    }
    const std::size_t end = chunk.find('\n');
    const std::size_t take = end == std::string_view::npos ? chunk.size() : end + 1;
    sink(time_, chunk.substr(0, take));
    at_line_start_ = end != std::string_view::npos;
    chunk.remove_prefix(take);
  }
}

void LogReplayReader::Finish(const Sink& sink) {
  if (prefix_.empty()) return;
  double time = 0;
  const std::size_t used = ParseTimePrefix(prefix_, time);
  if (used > 0) time_ = time;
  // A line without a readable prefix keeps the last time and all its text.
  const std::string rest = prefix_.substr(used);
  prefix_.clear();
  // After a bare prefix this is false, so the line's text goes straight to the sink.
  at_line_start_ = !rest.empty() && rest.back() == '\n';
  if (!rest.empty()) sink(time_, rest);
}

void RecentOutput::Add(double time, std::string_view bytes) {
  if (bytes.empty()) return;
  // Counts bytes even if they are not kept, so offsets stay positions in the whole stream.
  offset_ += bytes.size();
  // Also keeps the unsigned subtraction below from wrapping.
  if (capacity_ <= kChunkCost) return;
  if (bytes.size() > capacity_ - kChunkCost) bytes = bytes.substr(bytes.size() - (capacity_ - kChunkCost));
  // Bytes arriving within a few milliseconds share a chunk.
  if (!chunks_.empty() && time - chunks_.back().time < 0.01 && chunks_.back().bytes.size() < 4096) {
    chunks_.back().bytes.append(bytes);
  } else {
    // `offset_` already includes these bytes: at 100, adding 30 makes it 130, and the chunk starts
    // at 100.
    chunks_.push_back({time, offset_ - bytes.size(), std::string(bytes)});
    used_ += kChunkCost;
  }
  used_ += bytes.size();
  while (used_ > capacity_ && !chunks_.empty()) {
    used_ -= chunks_.front().bytes.size() + kChunkCost;
    chunks_.pop_front();
  }
}

void RecentOutput::WriteWindow(double from, double to, std::uint64_t from_offset, std::ostream& out) const {
  TimestampedLog log(out);
  for (const Chunk& chunk : chunks_) {
    if (chunk.time < from || chunk.time > to || chunk.offset + chunk.bytes.size() <= from_offset) continue;
    std::string_view bytes = chunk.bytes;
    // A chunk at 100 with 30 bytes and `from_offset` 110 loses its first 10.
    if (chunk.offset < from_offset) bytes.remove_prefix(from_offset - chunk.offset);
    log.Write(chunk.time, bytes);
  }
}

}  // namespace cycle_monitor
