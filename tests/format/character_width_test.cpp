// What crosses between 8-bit and 16-bit text: low bytes, zero bytes inside the
// text, and the upper half of the 8-bit range.
#include "tests/format/format_test_support.h"

namespace format_tests {
namespace {

const Widths kWideToWide = kAllWidths[0];
const Widths kWideToNarrow = kAllWidths[3];
const Widths kNarrowToWide = kAllWidths[2];

TEST(CharacterWidths, WideFormatToNarrowOutputKeepsLowBytes) {
  Rendering smiley = Render(u"\x263A", {}, kWideToNarrow);
  EXPECT_EQ(smiley.result, 1u);
  EXPECT_TRUE(smiley.text == u"\x3A");

  // clang-format off: the split literals end a hex escape
  // A zero low byte is written inside the text and counted.
  Rendering zero = Render(
      u"A\x0100"
      u"B",
      {}, kWideToNarrow);
  EXPECT_EQ(zero.result, 3u);
  EXPECT_TRUE(zero.text == std::u16string(u"A\0B", 3));
  EXPECT_TRUE(zero.terminated);
  EXPECT_EQ(CountOnly(u"A\x0100"
                      u"B",
                      {}, kWideToNarrow),
            3u);

  // 0x010A is an ordinary character, not a line feed.
  Rendering notLineFeed = Render(
      u"a\x010A"
      u"b",
      {}, kWideToNarrow);
  EXPECT_TRUE(notLineFeed.text == u"a\nb");
  // clang-format on
  EXPECT_EQ(notLineFeed.result, 3u);
}

TEST(CharacterWidths, WideFormatToWideOutputIsUnchanged) {
  Rendering rendering = Render(u"\x263A\x0100\x010A|%5\x263A|", {}, kWideToWide);
  EXPECT_TRUE(rendering.text == u"\x263A\x0100\x010A|    \x263A|");
}

TEST(CharacterWidths, NarrowFormatHighBytesReachWideOutputUnsigned) {
  std::u16string format;
  std::u16string expected;
  for (char16_t c = 0x80; c <= 0xFF; ++c) {
    format.push_back(c);
    expected.push_back(c);
  }
  Rendering rendering = Render(format, {}, kNarrowToWide);
  EXPECT_TRUE(rendering.text == expected);
  EXPECT_EQ(rendering.result, 128u);
}

TEST(CharacterWidths, UnalignedWideFormatAndBuffer) {
  // Neither the format nor the buffer carries an alignment promise.
  alignas(2) UINT8 format[16] = {0};
  const char16_t text[] = u"%d!";
  std::memcpy(format + 1, text, sizeof text);
  alignas(2) UINT8 buffer[16];
  std::memset(buffer, 0xEE, sizeof buffer);
  EXPECT_EQ(FormatBuffer(buffer + 1, 4, FORMAT_INPUT_WIDE | FORMAT_OUTPUT_WIDE, format + 1, 7), 2u);
  const UINT8 expected[] = {0xEE, '7', 0, '!', 0, 0, 0, 0xEE};
  EXPECT_EQ(0, std::memcmp(buffer, expected, sizeof expected));
}

}  // namespace
}  // namespace format_tests
