#include "tools/cycle-monitor/evidence/console_log.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "tools/cycle-monitor/evidence/report.h"

namespace cycle_monitor {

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

void TimestampedLog::Mark(double time, std::string_view text) {
  char prefix[40];
  std::snprintf(prefix, sizeof prefix, "[%10.3f]%c", time, at_line_start_ ? '#' : '+');
  if (!at_line_start_) out_ << '\n';
  out_ << prefix;
  for (char c : text) out_ << (c == '\n' || c == '\r' ? ' ' : c);
  out_ << '\n';
  at_line_start_ = true;
}

std::size_t ParseLinePrefix(std::string_view text, double& time, char& kind) {
  if (text.size() < 4 || text[0] != '[') return 0;
  std::size_t pos = 1;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  const std::size_t digits_at = pos;
  bool dot = false;
  while (pos < text.size() && ((text[pos] >= '0' && text[pos] <= '9') || (text[pos] == '.' && !dot))) {
    dot = dot || text[pos] == '.';
    ++pos;
  }
  if (pos == digits_at || pos + 1 >= text.size() || text[pos] != ']') return 0;
  kind = text[pos + 1];
  if (kind != ' ' && kind != '#' && kind != '+') return 0;
  time = std::strtod(std::string(text.substr(digits_at, pos - digits_at)).c_str(), nullptr);
  return pos + 2;
}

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

namespace {

// Reads JSON without keeping any of it, noting where it broke off.
struct JsonShape {
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(nlohmann::json::number_integer_t) { return true; }
  bool number_unsigned(nlohmann::json::number_unsigned_t) { return true; }
  bool number_float(nlohmann::json::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(nlohmann::json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(std::string&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    broke_at = position;
    return false;
  }
  std::size_t broke_at = 0;  // 0: it did not
};

// A JSON document, or the beginning of one cut where the sample ends.
bool IsJson(std::string_view text) {
  JsonShape shape;
  nlohmann::json::sax_parse(text, &shape);
  return shape.broke_at == 0 || shape.broke_at > text.size();
}

bool StartsWithNoCase(std::string_view text, std::string_view head) {
  if (text.size() < head.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != head[i]) return false;
  }
  return true;
}

}  // namespace

std::string NotAConsoleLog(std::string_view first_bytes) {
  double time = 0;
  char kind = 0;
  if (ParseLinePrefix(first_bytes, time, kind) > 0) return {};  // a timed log's first line
  // Console text has no NUL and few other control bytes: the terminal's
  // own (BS, TAB, LF, VT, FF, CR, ESC, BEL) aside, a burst of noise at a
  // power cycle, not one byte in twenty.
  std::size_t control = 0;
  for (const char c : first_bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && (byte < 0x07 || (byte > 0x0D && byte != 0x1B))) || byte == 0x7F) ++control;
  }
  if (control * 20 > first_bytes.size()) return "binary data";
  std::string_view text = first_bytes;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte order mark
  text.remove_prefix(std::min(text.size(), text.find_first_not_of(" \t\r\n")));
  if ((text.substr(0, 1) == "{" || text.substr(0, 1) == "[") && IsJson(text)) return "a JSON document";
  if (StartsWithNoCase(text, "<?xml") || StartsWithNoCase(text, "<!doctype") || StartsWithNoCase(text, "<html")) {
    return "an XML or HTML document";
  }
  if (first_bytes.substr(0, kCsvColumns.size()) == kCsvColumns) return "a CSV report of cycle-monitor";
  return {};
}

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
  while (!chunk.empty() && error_.empty()) {
    if (in_mark_) {
      const std::size_t end = chunk.find('\n');
      const std::string_view part = chunk.substr(0, end);
      mark_.append(part.substr(0, kMaxMark - std::min(kMaxMark, mark_.size())));
      if (end == std::string_view::npos) return;
      chunk.remove_prefix(end + 1);
      in_mark_ = false;
      at_line_start_ = true;
      time_ = std::max(time_, mark_time_);
      if (marks) marks(mark_time_, mark_);
      ++lines_done_;
      mark_.clear();
      continue;
    }
    if (at_line_start_) {
      // Gather the prefix up to its closing "] " (or mark), however the chunks fall.
      while (!chunk.empty() && prefix_.size() < kMaxPrefix) {
        const char c = chunk.front();
        prefix_.push_back(c);
        chunk.remove_prefix(1);
        if (c == '\n') break;
        if (prefix_.size() >= 2 && prefix_[prefix_.size() - 2] == ']' && (c == ' ' || c == '#' || c == '+')) break;
      }
      const std::string_view held = prefix_;
      const char last = held.back();
      const bool complete =
          held.size() >= kMaxPrefix || last == '\n' ||
          (held.size() >= 2 && held[held.size() - 2] == ']' && (last == ' ' || last == '#' || last == '+'));
      if (!complete) continue;  // chunk used up: the prefix goes on in the next one
      ClosePrefix(sink);
      continue;
    }
    const std::size_t end = chunk.find('\n');
    if (end == std::string_view::npos) {
      sink(time_, chunk);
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

void RecentOutput::Add(double time, std::string_view bytes) {
  if (bytes.empty()) return;
  offset_ += bytes.size();
  if (capacity_ <= kChunkCost) return;
  if (bytes.size() > capacity_ - kChunkCost) bytes = bytes.substr(bytes.size() - (capacity_ - kChunkCost));
  // Bytes arriving within a few milliseconds share a chunk.
  if (!chunks_.empty() && time - chunks_.back().time < 0.01 && chunks_.back().bytes.size() < 4096) {
    chunks_.back().bytes.append(bytes);
  } else {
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
    if (chunk.offset < from_offset) bytes.remove_prefix(from_offset - chunk.offset);
    log.Write(chunk.time, bytes);
  }
}

}  // namespace cycle_monitor
