// Cuts at the end of the buffer, count-only, and huge fills that must not hang.
#include "tests/format/format_test_support.h"

namespace format_tests {
namespace {

struct CutCase {
  std::string format;
  Slots slots;
  UINTN capacity;
  std::string expected;
};

TEST(Capacity, FieldsAreCutAtTheEndOfTheBuffer) {
  const CutCase table[] = {
      {"abcdef", {}, 1, ""},           {"abcdef", {}, 2, "a"},      {"abcdef", {}, 4, "abc"},
      {"abcdef", {}, 7, "abcdef"},     {"ab\ncd", {}, 4, "ab\r"},  // cut between the carriage return and the line feed
      {"ab\ncd", {}, 5, "ab\r\n"},     {"%5d|", {42}, 4, "   "},    {"%-5d|", {42}, 4, "42 "},
      {"%,d", {1234567}, 4, "1,2"},    {"%08x", {0xAB}, 5, "0000"}, {"x%5%y", {}, 3, "x "},
      {"%d%d", {123, 456}, 5, "1234"},
  };
  for (const CutCase& row : table) {
    for (const Widths& widths : kAllWidths) {
      SCOPED_TRACE("format \"" + row.format + "\" capacity " + std::to_string(row.capacity) + ", " + widths.name);
      Rendering rendering = Render(Widen(row.format), row.slots, widths, row.capacity);
      EXPECT_EQ(Narrow(rendering.text), row.expected);
      EXPECT_EQ(rendering.result, row.expected.size());
      EXPECT_TRUE(rendering.terminated);
    }
  }
}

TEST(Capacity, DigitsAreCutAtEveryCapacity) {
  // Digits go straight into the buffer when the whole number fits and are cut
  // at its end otherwise: every capacity around each length, after a literal
  // and a sign, in every digit form.
  const struct {
    const char* format;
    UINT64 value;
    std::string expected;
  } table[] = {
      {"ab%lu", 0, "ab0"},
      {"ab%lu", 9, "ab9"},
      {"ab%lu", 10, "ab10"},
      {"ab%d", 123, "ab123"},
      {"ab%d", 0xFFFFFFFFFFFFFF85ULL, "ab-123"},
      {"ab%lu", 10000000000000000000ULL, "ab10000000000000000000"},
      {"ab%lu", ~0ULL, "ab18446744073709551615"},
      {"ab%+ld", 9999999999ULL, "ab+9999999999"},
      {"ab%,lu", 1000ULL, "ab1,000"},
      {"ab%,lu", ~0ULL, "ab18,446,744,073,709,551,615"},
      {"ab%x", 0xF, "abF"},
      {"ab%x", 0x10, "ab10"},
      {"ab%lx", ~0ULL, "abFFFFFFFFFFFFFFFF"},
      {"ab%-5d|", 42, "ab42   |"},
  };
  for (const auto& row : table) {
    for (const Widths& widths : kAllWidths) {
      for (UINTN capacity = 1; capacity <= row.expected.size() + 2; ++capacity) {
        SCOPED_TRACE(std::string(row.format) + " capacity " + std::to_string(capacity) + ", " + widths.name);
        const Rendering rendering = Render(Widen(row.format), {row.value}, widths, capacity);
        const std::string kept = row.expected.substr(0, std::min<size_t>(row.expected.size(), capacity - 1));
        EXPECT_EQ(Narrow(rendering.text), kept);
        EXPECT_EQ(rendering.result, kept.size());
        EXPECT_TRUE(rendering.terminated);
      }
    }
  }
}

TEST(Capacity, WalkStopsAfterTheBufferIsFull) {
  // Once the buffer is full no further directive consumes work; the result is the kept length.
  Rendering rendering = Render(u"abc%d%d%d", {1, 2, 3}, kAllWidths[0], 4);
  EXPECT_EQ(rendering.result, 3u);
  EXPECT_TRUE(rendering.text == u"abc");
}

TEST(CountOnly, CountsTheWholeRenderingAndWritesNothing) {
  struct CountCase {
    std::string format;
    Slots slots;
    UINTN expected;
  } table[] = {
      {"%5d", {42}, 5},         {"%2d", {12345}, 5},   {"%0.3d", {7}, 3},
      {"%.*d", {~0ULL, 42}, 2}, {"abcdef", {}, 6},     {"a\nb", {}, 4},
      {"%-5\n", {}, 5},         {"%,d", {1234567}, 9}, {"", {}, 0},
  };
  for (const CountCase& row : table) {
    for (const Widths& widths : kAllWidths) {
      SCOPED_TRACE("format \"" + row.format + "\", " + widths.name);
      EXPECT_EQ(CountOnly(Widen(row.format), row.slots, widths), row.expected);
      // With a buffer of any capacity the count is the same and the buffer untouched.
      for (UINTN capacity : {UINTN{0}, UINTN{1}, UINTN{3}, UINTN{100}}) {
        std::vector<UINT8> buffer(256, 0x5A);
        std::string narrowFormat = Narrow(Widen(row.format));
        std::u16string wideFormat = Widen(row.format);
        const void* format = widths.wideFormat ? static_cast<const void*>(wideFormat.c_str())
                                               : static_cast<const void*>(narrowFormat.c_str());
        UINTN options = FORMAT_COUNT_ONLY | (widths.wideFormat ? FORMAT_INPUT_WIDE : 0) |
                        (widths.wideOutput ? FORMAT_OUTPUT_WIDE : 0);
        EXPECT_EQ(FormatBufferArgs(buffer.data(), capacity, options, format, AsArgumentList(row.slots)), row.expected);
        EXPECT_EQ(std::vector<UINT8>(256, 0x5A), buffer);
      }
    }
  }
}

TEST(HugeFills, ReturnAtOnceInWriteAndCountOnlyModes) {
  constexpr UINT64 kHalfRange = 1ULL << 63;
  constexpr UINT64 kWidthFrom32BitMinusSix = 0xFFFFFFFAULL;  // a 32-bit -6 with a zero upper half
  // Write mode: the fill runs to the end of the buffer and stops.
  for (const Widths& widths : kAllWidths) {
    SCOPED_TRACE(widths.name);
    Rendering filled = Render(u"%*d|", {kWidthFrom32BitMinusSix, 42}, widths, 64);
    EXPECT_EQ(filled.result, 63u);
    EXPECT_EQ(Narrow(filled.text), std::string(63, ' '));

    Rendering precise = Render(u"%.*d", {kWidthFrom32BitMinusSix, 1}, widths, 64);
    EXPECT_EQ(Narrow(precise.text), std::string(63, '0'));

    Rendering text = Render(u"%.*q", {kHalfRange - 1, 0}, widths, 16);
    EXPECT_EQ(Narrow(text.text), std::string(15, ' '));

    EXPECT_EQ(Render(u"%*d", {kHalfRange, 1}, widths, 16).result, 15u);  // 2^63 - 1 spaces, cut
  }
  // Count-only adds each fill in one step.
  EXPECT_EQ(CountOnly(u"%*d|", {kWidthFrom32BitMinusSix, 42}, kAllWidths[0]), kWidthFrom32BitMinusSix + 1);
  EXPECT_EQ(CountOnly(u"%*d", {kHalfRange - 1, 42}, kAllWidths[1]), kHalfRange - 1);
  EXPECT_EQ(CountOnly(u"%.*d%.*d", {kHalfRange - 1, 1, 5, 1}, kAllWidths[2]), kHalfRange - 1 + 5);
}

TEST(FillCharacters, ClampsAtTheEndAndWritesLowByteFirst) {
  UINT8 buffer[8];
  std::memset(buffer, 0xEE, sizeof buffer);
  UINT8* end = FillCharacters(buffer, buffer + 6, 100, 0x1234, 2);
  EXPECT_EQ(end, buffer + 6);
  const UINT8 expected[8] = {0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0xEE, 0xEE};
  EXPECT_EQ(0, std::memcmp(buffer, expected, 8));

  std::memset(buffer, 0xEE, sizeof buffer);
  EXPECT_EQ(FillCharacters(buffer, buffer + 8, 3, 0x1234, 1), buffer + 3);
  EXPECT_EQ(buffer[0], 0x34);
  EXPECT_EQ(buffer[3], 0xEE);
  EXPECT_EQ(FillCharacters(buffer, buffer + 8, 0, 'x', 1), buffer);
  EXPECT_EQ(FillCharacters(buffer, buffer + 8, -5, 'x', 1), buffer);
  EXPECT_EQ(FillCharacters(buffer + 8, buffer + 8, 5, 'x', 1), buffer + 8);
}

}  // namespace
}  // namespace format_tests
