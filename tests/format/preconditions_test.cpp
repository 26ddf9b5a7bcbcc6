// Calls that must return 0 and leave the buffer untouched, and the limits.
#include "tests/format/format_test_support.h"

namespace format_tests {
namespace {

// Checks which calls the engine refuses and where its limits lie. A table drives FormatBuffer
// through bad arguments, then Render and CountOnly probe both sides of the format length limit in
// each width pairing. Capacity and format length both accept kMax itself and reject kMax + 1.
// BoundedLength8 and BoundedLength16 are also tested directly, as is the variadic entry.
constexpr UINTN kMax = FORMAT_MAX_CHARACTERS;

// The capacity is what the call claims, not the real size of the buffer, which stays 16. Rows
// above the limit must be refused before the first write.
struct Precondition {
  const char* name;
  bool nullBuffer;
  UINTN capacity;
  UINTN options;
  bool nullFormat;
  UINTN expected;
};

// Count-only lifts the need for a buffer but not the other checks: a null buffer then gives 3 for
// "abc", while a null format or an oversized capacity still gives 0.
TEST(Preconditions, FailuresReturnZeroAndWriteNothing) {
  const Precondition table[] = {
      {"null buffer with a capacity", true, 10, 0, false, 0},
      {"null buffer, wide output", true, 10, FORMAT_OUTPUT_WIDE, false, 0},
      {"null format", false, 10, 0, true, 0},
      {"null format, count-only", false, 0, FORMAT_COUNT_ONLY, true, 0},
      {"null format, capacity 0", false, 0, 0, true, 0},
      {"capacity 0 without count-only", false, 0, 0, false, 0},
      {"capacity over the limit", false, kMax + 1, 0, false, 0},
      {"capacity over the limit, count-only", false, kMax + 1, FORMAT_COUNT_ONLY, false, 0},
      {"huge capacity", false, ~0ULL, 0, false, 0},
      {"null buffer, capacity 0, count-only", true, 0, FORMAT_COUNT_ONLY, false, 3},
      {"null buffer, capacity 10, count-only", true, 10, FORMAT_COUNT_ONLY, false, 3},
  };
  for (const Precondition& row : table) {
    SCOPED_TRACE(row.name);
    std::vector<char> buffer(16, 'x');
    // The format is an 8-bit literal, so a row must not set FORMAT_INPUT_WIDE.
    UINTN result = FormatBuffer(row.nullBuffer ? nullptr : buffer.data(), row.capacity, row.options,
                                row.nullFormat ? nullptr : "abc");
    EXPECT_EQ(result, row.expected);
    // Even a lone terminator would replace an 'x' and show here.
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(16, 'x'));
  }
}

TEST(Preconditions, CapacityLimitIsInclusive) {
  for (const Widths& widths : kAllWidths) {
    SCOPED_TRACE(widths.name);
    Rendering rendering = Render(u"abc", {}, widths, kMax);
    EXPECT_EQ(rendering.result, 3u);
    EXPECT_TRUE(rendering.terminated);
    EXPECT_EQ(FormatBuffer(nullptr, kMax, FORMAT_COUNT_ONLY, "abc"), 3u);
  }
}

TEST(Preconditions, FormatLengthLimit) {
  for (const Widths& widths : kAllWidths) {
    SCOPED_TRACE(widths.name);
    std::u16string atLimit(kMax, u'a');
    EXPECT_EQ(CountOnly(atLimit, {}, widths), kMax);
    // The result is what was written, not the length needed: 8 characters of capacity leave 7
    // beside the terminator.
    EXPECT_EQ(Render(atLimit, {}, widths, 8).result, 7u);

    std::u16string overLimit(kMax + 1, u'a');
    EXPECT_EQ(CountOnly(overLimit, {}, widths), 0u);
    Rendering rejected = Render(overLimit, {}, widths, 8);
    EXPECT_EQ(rejected.result, 0u);
    // With a result of 0, Render inspects the first buffer unit, which still holds its 0xA5 fill
    // if nothing was written.
    EXPECT_FALSE(rejected.terminated) << "a rejected call must not even write a terminator";
  }
}

// Counting ends at kMax + 1, which is enough to tell a text over the limit from one exactly at it.
TEST(Preconditions, BoundedLengthStopsAtTheLimit) {
  EXPECT_EQ(BoundedLength8(nullptr), 0u);
  EXPECT_EQ(BoundedLength16(nullptr), 0u);
  EXPECT_EQ(BoundedLength8(""), 0u);
  EXPECT_EQ(BoundedLength16(u""), 0u);
  EXPECT_EQ(BoundedLength8("abc"), 3u);
  EXPECT_EQ(BoundedLength16(u"abc\x263A"), 4u);

  // Exactly kMax + 1 non-zero characters and nothing readable after them:
  // AddressSanitizer catches a read of the next one.
  std::vector<CHAR8> narrow(kMax + 1, 'a');
  EXPECT_EQ(BoundedLength8(narrow.data()), kMax + 1);
  std::vector<CHAR16> wide(kMax + 1, u'a');
  EXPECT_EQ(BoundedLength16(wide.data()), kMax + 1);
  // Index kMax is the last element, so the text now has exactly kMax characters and a terminator.
  wide[kMax] = 0;
  EXPECT_EQ(BoundedLength16(wide.data()), kMax);
}

TEST(Preconditions, VariadicEntryPassesSlotsThrough) {
  char narrow[64];
  EXPECT_EQ(FormatBuffer(narrow, sizeof narrow, 0, "%d|%lx|%u", -3, 0x123456789ULL, 7u), 14u);
  EXPECT_STREQ(narrow, "-3|123456789|7");
  CHAR16 wide[64];
  // Capacity counts characters, so this passes 64 rather than sizeof wide. The result 7 is five
  // for the field plus "\r\n".
  EXPECT_EQ(FormatBuffer(wide, 64, FORMAT_INPUT_WIDE | FORMAT_OUTPUT_WIDE, u"%5d\n", 42), 7u);
  EXPECT_TRUE(std::u16string(wide) == u"   42\r\n");
}

}  // namespace
}  // namespace format_tests
