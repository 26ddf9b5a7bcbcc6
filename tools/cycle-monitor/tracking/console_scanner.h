// Turns the raw console byte stream into lines of plain text and picks out the
// countdown prompts of reboot-stress. Works on arbitrary chunks: a prompt may
// arrive one byte per read, wrapped in terminal escape sequences, with noise
// and other firmware output around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cycle-monitor/tracking/firmware_boot.h"
#include "tools/journal/journal_reader.h"

namespace cycle_monitor {

struct ConsoleEvent {
  // kMachineStopped: the application's line of a run its cycles=N ended.
  // kDevices: its devices line, before the countdown of its boot.
  // kFirmwareBoot: its timing line, before the countdown (timing=on).
  enum class Kind { kPrompt, kText, kBootFailure, kMachineStopped, kDevices, kFirmwareBoot };
  Kind kind;
  int seconds;                            // the N of "Press ESC in N second...", for kPrompt only
  double time;                            // when its line began to arrive (the time a log shows for it)
  std::string text = {};                  // for kBootFailure: the firmware's line
  std::uint64_t count = 0;                // for kMachineStopped: the cycles the machine counted
  journal::DeviceInventory devices = {};  // for kDevices
  // For kFirmwareBoot: the line's figures and its counter's time since reset.
  std::optional<FirmwareBoot> firmware = {};
  std::uint64_t since_reset_ns = 0;
};

// "reboot-stress: stopped after N cycles (cycles=M)": N, the resets the
// machine's journal counted; nothing when the line is not that one.
std::optional<std::uint64_t> ParseMachineStop(std::string_view line);

// The firmware's own words when it refuses or fails to boot anything (UEFI
// boot manager lines: Secure Boot refusing an image, no boot option left);
// empty when the line is not such a failure.
std::string_view BootFailure(std::string_view line);

// A prompt whose number does not fit (an int, or 64 bits at all).
inline constexpr int kPromptTooLarge = 0x7fffffff;

// Finds the countdown prompt in one line of plain text; returns the seconds
// it shows (kPromptTooLarge for a number past that), or -1 when the line
// holds no prompt.
int ParsePrompt(std::string_view line);

class ConsoleScanner {
 public:
  // A line longer than this keeps only its tail: enough to hold a prompt, so
  // a flood of bytes without a line end cannot grow the buffer.
  static constexpr std::size_t kMaxLine = 512;
  static constexpr std::size_t kKeptTail = 96;
  static constexpr std::size_t kMaxEscape = 64;

  // Appends the events of every line that `bytes` completes.
  void Feed(std::string_view bytes, double time, std::vector<ConsoleEvent>& events);
  // Completes a pending partial line (end of stream).
  void Flush(double time, std::vector<ConsoleEvent>& events);

  std::size_t RetainedBytes() const { return line_.capacity(); }
  // Whether the line not ended yet already holds a whole prompt.
  bool HasPendingPrompt() const;

 private:
  enum class State { kText, kEscape, kCsi, kString, kStringEscape, kEscapeIntermediate };
  void EndLine(double time, std::vector<ConsoleEvent>& events);
  void AddText(char c);
  // One byte of the stream, in the line that began at line_began_at_.
  void Scan(unsigned char c, std::vector<ConsoleEvent>& events);

  State state_ = State::kText;
  bool at_log_line_start_ = true;
  double line_began_at_ = 0;
  std::size_t escape_length_ = 0;
  std::string line_;
};

}  // namespace cycle_monitor
