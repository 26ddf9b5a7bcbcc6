/*
 * Filters a JSON stream byte by byte as the parser's iterator asks for it. Advance sets the
 * current byte, taking it from Raw, which refills a fixed buffer when that runs out. Outside
 * quoted text it squeezes whitespace; inside, each byte passes unchanged. On the way it tracks
 * quotes, escapes, token length and nesting, and throws ReportOverLimit past a bound; judging the
 * JSON itself is left to the parser.
 */
#include "tools/cycle-monitor/runs/compact_json_input.h"

namespace cycle_monitor {

std::string LimitText(std::uint64_t bytes) {
  // Only exact multiples take the larger unit, so no limit is misstated: 1.5 GiB reads "1536 MiB",
  // 1000 reads "1000 bytes".
  if (bytes >= (std::uint64_t{1} << 30) && bytes % (std::uint64_t{1} << 30) == 0) {
    return std::to_string(bytes >> 30) + " GiB";
  }
  if (bytes >= (std::uint64_t{1} << 20) && bytes % (std::uint64_t{1} << 20) == 0) {
    return std::to_string(bytes >> 20) + " MiB";
  }
  return std::to_string(bytes) + " bytes";
}

int CompactJsonInput::Raw() {
  if (at_ == size_ && !Refill()) return kEnd;
  // Through unsigned char, so that a 0xFF byte becomes 255 and not -1, which is kEnd.
  return static_cast<unsigned char>(buffer_[at_++]);
}

bool CompactJsonInput::Refill() {
  at_ = 0;
  size_ = static_cast<std::size_t>(in_.rdbuf()->sgetn(buffer_.data(), buffer_.size()));
  read_ += size_;
  if (read_ > kMaxReportBytes) {
    throw ReportOverLimit("the report is larger than the " + LimitText(kMaxReportBytes) + " a report may be");
  }
  return size_ > 0;
}

bool CompactJsonInput::SkipWhitespace() {
  bool skipped = false;
  for (;;) {
    while (at_ < size_ &&
           (buffer_[at_] == ' ' || buffer_[at_] == '\n' || buffer_[at_] == '\t' || buffer_[at_] == '\r')) {
      ++at_;
      skipped = true;
    }
    // A run of whitespace may go on past the buffer's end, so the scan resumes after each refill.
    if (at_ < size_ || !Refill()) return skipped;
  }
}

void CompactJsonInput::CountToken() {
  if (++token_ > kMaxReportToken) {
    throw ReportOverLimit("a text or number in the report is longer than the " + LimitText(kMaxReportToken) +
                          " one may be");
  }
}

void CompactJsonInput::Advance() {
  // The byte held back goes through the state tracking below now, on its own call, not when it was
  // read.
  if (held_ != kEnd) {
    current_ = held_;
    held_ = kEnd;
  } else {
    const bool spaced = !in_text_ && SkipWhitespace();
    current_ = Raw();
    // One space keeps two tokens apart ("1 2" must not become "12").
    if (spaced && current_ != kEnd) {
      held_ = current_;
      current_ = ' ';
      token_ = 0;
      return;
    }
  }
  if (current_ == kEnd) return;
  const char byte = static_cast<char>(current_);
  if (in_text_) {
    // The byte after a backslash never ends the text: in \\" the second backslash clears the flag,
    // and the quote then closes.
    if (escaped_) {
      escaped_ = false;
    } else if (byte == '\\') {
      escaped_ = true;
    } else if (byte == '"') {
      in_text_ = false;
      token_ = 0;
      return;
    }
    CountToken();
    return;
  }
  switch (byte) {
    case '"':
      in_text_ = true;
      token_ = 0;
      break;
    case '[':
    case '{':
      // Level 32 still passes; the 33rd bracket open at once throws.
      if (++depth_ > kMaxReportDepth) {
        throw ReportOverLimit("the report nests deeper than the " + std::to_string(kMaxReportDepth) +
                              " levels one may");
      }
      token_ = 0;
      break;
    case ']':
    case '}':
      --depth_;
      token_ = 0;
      break;
    case ',':
    case ':': token_ = 0; break;
    default: CountToken();  // a number or a literal
  }
}

}  // namespace cycle_monitor
