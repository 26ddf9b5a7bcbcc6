#include "tools/cycle-monitor/tracking/console_scanner.h"

#include <algorithm>

#include "app/countdown_contract.h"
#include "app/journal_layout.h"

namespace cycle_monitor {
namespace {

constexpr std::string_view kPromptHead = countdown::kPromptHead;
constexpr std::string_view kPromptTail = countdown::kPromptTail;
// Starts a terminal control sequence.
constexpr char kEsc = '\x1b';

}  // namespace

int ParsePrompt(std::string_view line) {
  for (std::size_t at = line.find(kPromptHead); at != std::string_view::npos; at = line.find(kPromptHead, at + 1)) {
    std::size_t pos = at + kPromptHead.size();
    long long seconds = 0;
    std::size_t digits = 0;
    // Any number of digits: the application prints 5..1, anything else is
    // still a prompt (an anomaly for the tracker), however large.
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
      seconds = std::min<long long>(seconds * 10 + (line[pos] - '0'), kPromptTooLarge);
      ++pos;
      ++digits;
    }
    if (digits > 0 && line.substr(pos, kPromptTail.size()) == kPromptTail) return static_cast<int>(seconds);
  }
  return -1;
}

// The stop line's words around its two numbers, from the application's own
// format: "stopped after ", " cycles (cycles=" and ")".
struct StoppedLineWords {
  std::string_view before, between, after;
};
constexpr StoppedLineWords SplitStoppedLine() {
  constexpr std::string_view format = journal_layout::kStoppedLine;
  constexpr std::string_view number = "%ld";
  const std::size_t first = format.find(number);
  const std::size_t second = format.find(number, first + number.size());
  return {format.substr(0, first), format.substr(first + number.size(), second - first - number.size()),
          format.substr(second + number.size())};
}
constexpr StoppedLineWords kStoppedLineWords = SplitStoppedLine();
static_assert(kStoppedLineWords.before == "stopped after " && kStoppedLineWords.after == ")",
              "the stop line is two numbers in words");

std::optional<std::uint64_t> ParseMachineStop(std::string_view line) {
  const std::string head = std::string(journal_layout::kLinePrefix) + std::string(kStoppedLineWords.before);
  const std::size_t at = line.find(head);
  if (at == std::string_view::npos) return std::nullopt;
  // A number of at most 19 digits, so that it fits.
  const auto number = [&](std::size_t& pos, std::uint64_t& value) {
    const std::size_t first = pos;
    value = 0;
    while (pos < line.size() && pos - first < 19 && line[pos] >= '0' && line[pos] <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(line[pos++] - '0');
    }
    return pos > first && (pos == line.size() || line[pos] < '0' || line[pos] > '9');
  };
  std::size_t pos = at + head.size();
  std::uint64_t count = 0, wanted = 0;
  const std::string_view words = kStoppedLineWords.between;
  if (!number(pos, count) || line.substr(pos, words.size()) != words) return std::nullopt;
  pos += words.size();
  if (!number(pos, wanted) || line.substr(pos, kStoppedLineWords.after.size()) != kStoppedLineWords.after) {
    return std::nullopt;
  }
  return count;
}

std::string_view BootFailure(std::string_view line) {
  // A refused image ("failed to load" or "failed to start" a boot option).
  static constexpr std::string_view kRefusals[] = {": Access Denied", ": Security Violation"};
  static constexpr std::string_view kFailedOption[] = {"BdsDxe: failed to load ", "BdsDxe: failed to start "};
  for (std::string_view head : kFailedOption) {
    const std::size_t at = line.find(head);
    if (at == std::string_view::npos) continue;
    for (std::string_view refusal : kRefusals) {
      if (line.find(refusal, at) != std::string_view::npos) return line.substr(at);
    }
  }
  // The boot manager has tried every option.
  static constexpr std::string_view kNothingLeft = "BdsDxe: No bootable option or device was found.";
  const std::size_t at = line.find(kNothingLeft);
  if (at != std::string_view::npos) return line.substr(at, kNothingLeft.size());
  return {};
}

void ConsoleScanner::AddText(char c) {
  if (line_.size() >= kMaxLine) line_.erase(0, line_.size() - kKeptTail);
  line_.push_back(c);
}

void ConsoleScanner::EndLine(double time, std::vector<ConsoleEvent>& events) {
  if (line_.empty()) return;
  const int seconds = ParsePrompt(line_);
  if (seconds >= 0) {
    events.push_back({ConsoleEvent::Kind::kPrompt, seconds, time});
  } else if (const std::optional<std::uint64_t> count = ParseMachineStop(line_)) {
    events.push_back({ConsoleEvent::Kind::kMachineStopped, 0, time, {}, *count});
  } else if (std::optional<journal::DeviceInventory> devices = journal::ParseDevicesLine(line_)) {
    events.push_back({ConsoleEvent::Kind::kDevices, 0, time, {}, 0, std::move(*devices)});
  } else if (std::optional<FirmwareBootLine> timing = ParseFirmwareBootLine(line_)) {
    events.push_back(
        {ConsoleEvent::Kind::kFirmwareBoot, 0, time, {}, 0, {}, std::move(timing->boot), timing->since_reset_ns});
  } else if (const std::string_view failure = BootFailure(line_); !failure.empty()) {
    events.push_back({ConsoleEvent::Kind::kBootFailure, 0, time, std::string(failure)});
  } else if (line_.find_first_not_of(' ') != std::string::npos) {
    events.push_back({ConsoleEvent::Kind::kText, 0, time});
  }
  line_.clear();
}

void ConsoleScanner::Feed(std::string_view bytes, double time, std::vector<ConsoleEvent>& events) {
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    // Events take the time their console line (up to a line feed) began: the
    // time a saved log shows for that line, so a replay gives the same times.
    if (at_log_line_start_) line_began_at_ = time;
    at_log_line_start_ = c == '\n';
    Scan(c, events);
  }
}

void ConsoleScanner::Scan(unsigned char c, std::vector<ConsoleEvent>& events) {
  switch (state_) {
    case State::kText:
      if (c == kEsc) {
        state_ = State::kEscape;
      } else if (c == '\r' || c == '\n') {
        EndLine(line_began_at_, events);
      } else if (c == '\t') {
        AddText(' ');
      } else if (c >= 0x20 && c != 0x7f) {
        AddText(static_cast<char>(c));
      }  // other control bytes are line noise
      return;
    case State::kEscape:
      escape_length_ = 0;
      if (c == '[') {
        state_ = State::kCsi;
      } else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
        state_ = State::kString;  // OSC, DCS and friends run to ST or BEL
      } else if (c >= 0x20 && c <= 0x2f) {
        state_ = State::kEscapeIntermediate;
      } else if (c == kEsc) {
        state_ = State::kEscape;
      } else if (c < 0x20) {
        // A control byte is not part of a sequence (a terminal acts on it
        // at once): a line end after a lone ESC still ends the line.
        state_ = State::kText;
        Scan(c, events);
      } else {
        state_ = State::kText;  // two-byte sequence such as ESC c (reset)
        if (c == 'c') EndLine(line_began_at_, events);
      }
      return;
    case State::kCsi:
      if (c >= 0x40 && c <= 0x7e) {
        state_ = State::kText;
        // Cursor positioning and screen erase move output to a new place:
        // firmware redraws lines this way without any line end.
        if (c == 'H' || c == 'f' || c == 'J') EndLine(line_began_at_, events);
      } else if (c < 0x20 || c > 0x7e || ++escape_length_ > kMaxEscape) {
        // Not a well-formed sequence: drop it and read the byte as text, in
        // the same line.
        state_ = State::kText;
        Scan(c, events);
      }
      return;
    case State::kEscapeIntermediate:
      if (c >= 0x30 && c <= 0x7e) {
        state_ = State::kText;
      } else if (c < 0x20 || c > 0x7e || ++escape_length_ > kMaxEscape) {
        state_ = State::kText;
        Scan(c, events);
      }
      return;
    case State::kString:
      if (c == 0x07) {
        state_ = State::kText;
      } else if (c == kEsc) {
        state_ = State::kStringEscape;
      } else if (++escape_length_ > 4 * kMaxEscape) {
        state_ = State::kText;
      }
      return;
    case State::kStringEscape: state_ = c == '\\' ? State::kText : State::kString; return;
  }
}

bool ConsoleScanner::HasPendingPrompt() const { return !line_.empty() && ParsePrompt(line_) >= 0; }

void ConsoleScanner::Flush(double time, std::vector<ConsoleEvent>& events) {
  state_ = State::kText;
  if (at_log_line_start_) line_began_at_ = time;
  EndLine(line_began_at_, events);
}

}  // namespace cycle_monitor
