// Console logs: written with the arrival time at the start of every line
// ("[    12.345] "), so a saved log can be replayed with its timing (by
// consoles/log_replay_reader.h).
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

// Parses a log line's time prefix, "[    12.345] " at the start of `text`;
// returns its length or 0. `kind` is the character after the time: ' ' for a
// console line, '#' for a mark, '+' for a mark that cut a console line.
std::size_t ParseLinePrefix(std::string_view text, double& time, char& kind);

}  // namespace cycle_monitor
