#include "tools/cycle-monitor/consoles/log_replay_reader.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace cycle_monitor {

namespace {

enum class NextLine { kCut, kNotCut, kUnknown };

// Whether the text after a console line's newline begins a mark that cuts
// the line (then the newline was not the console's), as far as it can tell.
NextLine PeekNextLine(std::string_view rest, std::size_t max_prefix) {
  if (rest.empty()) return NextLine::kUnknown;
  if (rest[0] != '[') return NextLine::kNotCut;
  const std::size_t close = rest.substr(0, max_prefix).find(']');
  if (close == std::string_view::npos) return rest.size() < max_prefix ? NextLine::kUnknown : NextLine::kNotCut;
  if (close + 1 >= rest.size()) return NextLine::kUnknown;
  if (rest[close + 1] != '+') return NextLine::kNotCut;
  double time = 0;
  char kind = 0;
  return ParseLinePrefix(rest.substr(0, close + 2), time, kind) > 0 && kind == '+' ? NextLine::kCut : NextLine::kNotCut;
}

}  // namespace

void LogReplayReader::Detect(std::string_view first_bytes) {
  double ignored = 0;
  char kind = 0;
  timed_ = ParseLinePrefix(first_bytes, ignored, kind) > 0;
}

void LogReplayReader::ReleaseNewline(const Sink& sink) {
  if (!newline_held_) return;
  newline_held_ = false;
  sink(newline_time_, "\n");
}

void LogReplayReader::Feed(std::string_view chunk, const Sink& sink, const Sink& marks) {
  if (!timed_) {
    sink(0, chunk);
    return;
  }
  // Each stage reads what it can of its part of a line from the front of
  // the chunk; a part cut by the chunk's end goes on in the next one.
  while (!chunk.empty() && error_.empty()) {
    if (in_mark_) {
      ReadMark(chunk, marks);
    } else if (at_line_start_) {
      ReadPrefix(chunk, sink);
    } else {
      ReadConsoleText(chunk, sink);
    }
  }
}

void LogReplayReader::ReadMark(std::string_view& chunk, const Sink& marks) {
  const std::size_t end = chunk.find('\n');
  const std::string_view part = chunk.substr(0, end);
  mark_.append(part.substr(0, kMaxMark - std::min(kMaxMark, mark_.size())));
  if (end == std::string_view::npos) {
    chunk = {};
    return;
  }
  chunk.remove_prefix(end + 1);
  in_mark_ = false;
  at_line_start_ = true;
  time_ = std::max(time_, mark_time_);
  if (marks) marks(mark_time_, mark_);
  ++lines_done_;
  mark_.clear();
}

void LogReplayReader::ReadPrefix(std::string_view& chunk, const Sink& sink) {
  // Gather the prefix up to its closing "] " (or mark), however the chunks fall.
  const auto closed = [](std::string_view held) {
    const char last = held.back();
    return held.size() >= 2 && held[held.size() - 2] == ']' && (last == ' ' || last == '#' || last == '+');
  };
  while (!chunk.empty() && prefix_.size() < kMaxPrefix) {
    const char c = chunk.front();
    prefix_.push_back(c);
    chunk.remove_prefix(1);
    if (c == '\n' || closed(prefix_)) break;
  }
  const bool complete = prefix_.size() >= kMaxPrefix || prefix_.back() == '\n' || closed(prefix_);
  if (complete) ClosePrefix(sink);  // else the chunk is used up: the prefix goes on in the next one
}

void LogReplayReader::ReadConsoleText(std::string_view& chunk, const Sink& sink) {
  const std::size_t end = chunk.find('\n');
  if (end == std::string_view::npos) {
    sink(time_, chunk);
    chunk = {};
    return;
  }
  // The line's newline goes with it unless a mark that cut the line
  // follows; when the next chunk must tell, it waits.
  switch (PeekNextLine(chunk.substr(end + 1), kMaxPrefix)) {
    case NextLine::kNotCut: sink(time_, chunk.substr(0, end + 1)); break;
    case NextLine::kCut:
      if (end > 0) sink(time_, chunk.substr(0, end));
      break;
    case NextLine::kUnknown:
      if (end > 0) sink(time_, chunk.substr(0, end));
      newline_held_ = true;
      newline_time_ = time_;
      break;
  }
  at_line_start_ = true;
  ++lines_done_;
  chunk.remove_prefix(end + 1);
}

void LogReplayReader::ClosePrefix(const Sink& sink) {
  double time = 0;
  char kind = 0;
  const std::size_t used = ParseLinePrefix(prefix_, time, kind);
  if (used > 0 && time > kMaxLogTime) {
    std::string written = prefix_.substr(1, prefix_.find(']') - 1);
    written.erase(0, written.find_first_not_of(' '));
    char most[32];
    std::snprintf(most, sizeof most, "%.0f", kMaxLogTime);
    error_ = "line " + std::to_string(line()) + ": the time " + written + " s is more than the monitor counts (" +
             most + " s at most)";
    prefix_.clear();
    return;
  }
  if (used > 0 && kind != ' ') {
    // A mark: one that cut a console line takes back the newline it added.
    if (kind == '+') {
      newline_held_ = false;
    } else {
      ReleaseNewline(sink);
    }
    prefix_.clear();
    in_mark_ = true;
    mark_time_ = time;
    mark_.clear();
    return;
  }
  ReleaseNewline(sink);
  if (used > 0) time_ = time;
  // A line without a readable prefix keeps the last time and all its text.
  const std::string rest = prefix_.substr(used);
  prefix_.clear();
  at_line_start_ = !rest.empty() && rest.back() == '\n';
  if (!rest.empty()) sink(time_, rest);
  if (at_line_start_) ++lines_done_;
}

void LogReplayReader::FlushPartialLine(const Sink& sink) {
  in_mark_ = false;
  mark_.clear();
  if (!prefix_.empty()) {
    double time = 0;
    char kind = 0;
    if (ParseLinePrefix(prefix_, time, kind) > 0 && kind != ' ') {
      prefix_.clear();  // a mark's prefix and nothing more
    } else {
      ClosePrefix(sink);
    }
  }
  ReleaseNewline(sink);
}

}  // namespace cycle_monitor
