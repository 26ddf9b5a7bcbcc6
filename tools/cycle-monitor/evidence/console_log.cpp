/*
 * Writes console output with a time before each line, puts marks between, and parses such prefixes
 * back. Write and Mark share at_line_start_, which carries an unfinished line from one call to the
 * next.
 */
#include "tools/cycle-monitor/evidence/console_log.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace cycle_monitor {

void TimestampedLog::Write(double time, std::string_view bytes) {
  while (!bytes.empty()) {
    // A line that arrives in pieces keeps the time of its first piece.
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
  // After a mark that cut a line, the rest of that line therefore gets a prefix of its own.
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
  // For "[    12.345] " the bracket is at 11, so the result is 13. Check the length before using
  // kind, which is overwritten even when an unknown character makes the result 0.
  return pos + 2;
}

}  // namespace cycle_monitor
