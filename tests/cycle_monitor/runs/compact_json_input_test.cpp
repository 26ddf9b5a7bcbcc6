// What the report parser is given: whitespace between tokens squeezed to one
// space (never joining two tokens), texts as they are, and the limits.
#include "tools/cycle-monitor/runs/compact_json_input.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>

namespace cycle_monitor {
namespace {

// Walks the input from begin to end one character at a time, so a limit that is passed on the way
// surfaces here as a thrown ReportOverLimit, which goes on to the caller. The overload for text
// wraps it in a stream and ends here too.
std::string Compacted(std::istream& in) {
  CompactJsonInput input(in);
  std::string out;
  for (auto it = input.begin(); it != input.end(); ++it) out += *it;
  return out;
}

std::string Compacted(const std::string& text) {
  std::istringstream in(text);
  return Compacted(in);
}

// `head`, then `count` copies of `fill`, then `tail`, made as read: a test
// of a huge report that never holds it.
class GeneratedStream : public std::streambuf {
 public:
  GeneratedStream(std::string head, char fill, std::uint64_t count, std::string tail)
      : head_(std::move(head)), tail_(std::move(tail)), fill_(fill), count_(count) {}

 protected:
  // The stream calls this when the block is used up. Each call serves the next part with something
  // left, so an empty head or tail is skipped and Give never sees an empty string.
  int_type underflow() override {
    if (!head_.empty()) return Give(head_);
    if (count_ > 0) {
      // The block's current length sets the chunk: 65536 at first, but the head's own length once
      // a head was served.
      const std::size_t n = count_ < block_.size() ? static_cast<std::size_t>(count_) : block_.size();
      count_ -= n;
      block_.assign(n, fill_);
      // The assign may have moved the buffer, so the read pointers are set again after it.
      setg(block_.data(), block_.data(), block_.data() + n);
      return traits_type::to_int_type(block_[0]);
    }
    if (!tail_.empty()) return Give(tail_);
    return traits_type::eof();
  }

 private:
  // `part` must not be empty. Clearing it after the move marks it as served, so the next underflow
  // goes on to what follows.
  int_type Give(std::string& part) {
    block_ = std::move(part);
    part.clear();
    setg(block_.data(), block_.data(), block_.data() + block_.size());
    return traits_type::to_int_type(block_[0]);
  }
  std::string head_, tail_;
  char fill_;
  std::uint64_t count_;
  std::string block_ = std::string(1 << 16, ' ');
};

TEST(CompactJsonInputTest, WhitespaceBetweenTokensBecomesOneSpaceAndTextsStayAsTheyAre) {
  // In the first row the leading space stays as one, while the whitespace after the last token is
  // dropped.
  const struct {
    std::string in;
    std::string out;
  } rows[] = {
      {" {\"a\" :\n\t 1 ,\r\n  \"b\":[true,  null]}  \n", " {\"a\" : 1 , \"b\":[true, null]}"},
      {"[1 2]", "[1 2]"},  // two tokens stay two: the parser refuses it
      {"\"a  \\\"  b\\\\\"   :", "\"a  \\\"  b\\\\\" :"},
      {"\"\\\\\"  \"x\"", "\"\\\\\" \"x\""},  // an escaped backslash ends no text early
      {"", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(Compacted(row.in), row.out);
  }
}

TEST(CompactJsonInputTest, AHugePaddingReachesTheParserAsOneSpace) {
  GeneratedStream padded("{\"tool\":", '\n', std::uint64_t{16} << 20, "\"x\"}");
  std::istream in(&padded);
  EXPECT_EQ(Compacted(in), "{\"tool\": \"x\"}");
}

// Each limit is tried at its exact value and one past it. The quotes do not count towards a text's
// length, and closing brackets give their levels back: 32 opened, closed and 32 opened again still
// pass.
TEST(CompactJsonInputTest, TextsNumbersAndNestingAreBounded) {
  const std::string longest(kMaxReportToken, 'a');
  const struct {
    std::string in;
    const char* refusal;  // nullptr: read
  } rows[] = {
      {"[\"" + longest + "\"]", nullptr},
      {"[\"" + longest + "a\"]", "a text or number in the report is longer than the 1 MiB one may be"},
      {"[" + std::string(kMaxReportToken, '1') + "]", nullptr},
      {"[" + std::string(kMaxReportToken + 1, '1') + "]", "a text or number in the report is longer"},
      {std::string(kMaxReportDepth, '['), nullptr},
      {std::string(kMaxReportDepth + 1, '['), "the report nests deeper than the 32 levels one may"},
      {std::string(kMaxReportDepth, '[') + std::string(kMaxReportDepth, ']') + std::string(kMaxReportDepth, '{'),
       nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in.substr(0, 40));
    if (row.refusal == nullptr) {
      // No row holds whitespace, so every character must come through.
      EXPECT_EQ(Compacted(row.in).size(), row.in.size());
      continue;
    }
    try {
      Compacted(row.in);
      ADD_FAILURE() << "read";
    } catch (const ReportOverLimit& over) {
      EXPECT_NE(std::string(over.what()).find(row.refusal), std::string::npos) << over.what();
    }
  }
}

}  // namespace
}  // namespace cycle_monitor
