// A JSON report as its parser is given it: the padding between tokens
// squeezed to one space, and the document bounded, so that reading a report
// costs memory for what it holds, not for its whitespace. The parser keeps
// the text it passes over between two values; a gigabyte of spaces would
// otherwise be kept, and a gigabyte-long text held three times over.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace cycle_monitor {

// The largest report read: some five million cycles.
inline constexpr std::uint64_t kMaxReportBytes = std::uint64_t{1} << 30;
// The longest text or number in a report (a reason, a meta value, a word of
// the command line: none comes near).
inline constexpr std::size_t kMaxReportToken = std::size_t{1} << 20;
// A report nests four deep; each level costs the parser a frame.
inline constexpr int kMaxReportDepth = 32;

// "1 GiB", "1 MiB": a limit as the messages name it.
std::string LimitText(std::uint64_t bytes);

// A report over one of the limits, in one line.
struct ReportOverLimit : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class CompactJsonInput {
 public:
  explicit CompactJsonInput(std::istream& in) : in_(in) { Advance(); }

  // The bytes as an input range, for nlohmann::json::parse; reading on
  // throws ReportOverLimit past a limit.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    Iterator() = default;
    explicit Iterator(CompactJsonInput* input) : input_(input) {}
    char operator*() const { return static_cast<char>(input_->current_); }
    Iterator& operator++() {
      input_->Advance();
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    // Only the end is compared with.
    bool operator==(const Iterator& other) const { return AtEnd() == other.AtEnd(); }
    bool operator!=(const Iterator& other) const { return !(*this == other); }

   private:
    bool AtEnd() const { return input_ == nullptr || input_->current_ == kEnd; }
    CompactJsonInput* input_ = nullptr;
  };
  Iterator begin() { return Iterator(this); }
  Iterator end() { return Iterator(); }

 private:
  static constexpr int kEnd = -1;
  void Advance();
  int Raw();
  bool Refill();          // false at the end
  bool SkipWhitespace();  // true when there was some
  void CountToken();

  std::istream& in_;
  std::array<char, 65536> buffer_{};
  std::size_t at_ = 0;
  std::size_t size_ = 0;
  std::uint64_t read_ = 0;
  int current_ = kEnd;
  int held_ = kEnd;  // a byte read after a run of whitespace, given out after its one space
  bool in_text_ = false;
  bool escaped_ = false;
  std::size_t token_ = 0;  // bytes of the text or number being read
  int depth_ = 0;
};

}  // namespace cycle_monitor
