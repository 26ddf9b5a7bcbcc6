// %s %S %a %c: alignment, precision limits, null pointers and inert flags.
#include "tests/format/format_test_support.h"

namespace format_tests {
namespace {

// Covers the directives that print text and single characters. Pointer puts a string's address in
// a slot; %s and %S read 16-bit text there and %a reads 8-bit text, whatever the format's own
// width, while %c takes its character from the slot itself. The tests start with field layout,
// then turn to null and unterminated texts, changes of character width and output cut by the
// buffer.
const CHAR16 kAbc[] = u"abc";
const CHAR16 kAb[] = u"ab";
const CHAR8 kNarrow[] = "narrow";

// Precision is both a maximum and a minimum length, and the minimum pads on the left even with
// "-". In "%-7.5s", "ab" first grows to "   ab" and then gets two trailing spaces for the width.
TEST(StringDirectives, AlignmentAndPrecision) {
  // A bare "." means a precision of 1. A precision of 2^64 - 1 from a slot neither cuts nor pads.
  ExpectTable({
      {"%s|", {Pointer(kAbc)}, "abc|"},
      {"%S|", {Pointer(kAbc)}, "abc|"},
      {"%5s|", {Pointer(kAb)}, "   ab|"},
      {"%-5s|", {Pointer(kAb)}, "ab   |"},
      {"%05s|", {Pointer(kAb)}, "   ab|"},
      {"%1s|", {Pointer(kAbc)}, "abc|"},
      {"%.1s|", {Pointer(kAbc)}, "a|"},
      {"%.s|", {Pointer(kAbc)}, "a|"},
      {"%.0s|", {Pointer(kAbc)}, "|"},
      {"%.5s|", {Pointer(kAb)}, "   ab|"},
      {"%7.5s|", {Pointer(kAb)}, "     ab|"},
      {"%-.5s|", {Pointer(kAb)}, "   ab|"},
      {"%-7.5s|", {Pointer(kAb)}, "   ab  |"},
      {"%.*s|", {~0ULL, Pointer(kAbc)}, "abc|"},
      {"%*s|", {4, Pointer(kAb)}, "  ab|"},
      {"%+ ,0ls|", {Pointer(kAb)}, "ab|"},
      {"%+ ,0La|", {Pointer(kNarrow)}, "narrow|"},
      {"%a|", {Pointer(kNarrow)}, "narrow|"},
      {"%.3a|", {Pointer(kNarrow)}, "nar|"},
      {"%8a|", {Pointer(kNarrow)}, "  narrow|"},
      {"%s%a", {Pointer(kAb), Pointer(kNarrow)}, "abnarrow"},
      {"%s|", {Pointer(u"")}, "|"},  // an empty text has no minimum length
      {"%a|", {Pointer("")}, "|"},
      {"%3s|", {Pointer(u"")}, "   |"},
  });
}

// The replacement text is laid out like a real string. It has 13 characters, so a width of 20 adds
// seven spaces, and a precision of 3 leaves "<nu".
TEST(StringDirectives, NullPointerText) {
  ExpectTable({
      {"%s", {0}, "<null string>"},
      {"%a", {0}, "<null string>"},
      {"%S", {0}, "<null string>"},
      {"%5a|", {0}, "<null string>|"},
      {"%.3s", {0}, "<nu"},
      {"%20s|", {0}, "       <null string>|"},
      {"%-20a|", {0}, "<null string>       |"},
      {"%20.15s|", {0}, "       <null string>|"},
  });
}

TEST(StringDirectives, PrecisionNeverReadsPastItself) {
  // Unterminated texts that end exactly at the precision: AddressSanitizer
  // reports any read of the next character.
  std::vector<CHAR16> wide = {u'x', u'y', u'z'};
  std::vector<CHAR8> narrow = {'x', 'y', 'z'};
  for (const Widths& widths : kAllWidths) {
    SCOPED_TRACE(widths.name);
    EXPECT_EQ(Narrow(Render(u"%.3s|", {Pointer(wide.data())}, widths).text), "xyz|");
    EXPECT_EQ(Narrow(Render(u"%-6.3a|", {Pointer(narrow.data())}, widths).text), "xyz   |");
    EXPECT_EQ(Narrow(Render(u"%.*s|", {2, Pointer(wide.data())}, widths).text), "xy|");
    // The pointer is one past the last element, so with a precision of 0 not even the first
    // character may be read.
    EXPECT_EQ(Narrow(Render(u"%.0a|", {Pointer(narrow.data() + 3)}, widths).text), "|");
  }
}

TEST(StringDirectives, WideTextToNarrowOutputKeepsLowBytes) {
  const CHAR16 text[] = u"A\x0100\x263A";
  Rendering rendering = Render(u"%s|", {Pointer(text)}, kAllWidths[3]);
  // The length 4 is explicit because the expected text holds a zero, which would otherwise end the
  // literal at "A".
  EXPECT_TRUE(rendering.text == std::u16string(u"A\0\x3A|", 4));
  EXPECT_EQ(rendering.result, 4u);

  const CHAR8 accented[] = "\xE9";
  // The byte must widen as unsigned: 0xE9 becomes 0x00E9, where sign extension would give 0xFFE9.
  EXPECT_TRUE(Render(u"%a", {Pointer(accented)}, kAllWidths[0]).text == u"\x00E9");
  EXPECT_TRUE(Render(u"%s", {Pointer(text)}, kAllWidths[0]).text == u"A\x0100\x263A");
}

TEST(StringDirectives, LongTextIsCutAtTheBufferEnd) {
  std::u16string longText(500, u'q');
  for (const Widths& widths : kAllWidths) {
    SCOPED_TRACE(widths.name);
    Rendering rendering = Render(u"<%s>", {Pointer(longText.c_str())}, widths, 100);
    // Of 100 characters one is the terminator, leaving "<" and 98 of the 500 letters. The closing
    // ">" is lost and the result counts only what was written.
    EXPECT_EQ(rendering.result, 99u);
    EXPECT_EQ(Narrow(rendering.text), "<" + std::string(98, 'q'));
    EXPECT_TRUE(rendering.terminated);
  }
}

// A character whose low 16 bits are zero prints as a space, so 0x10000 does too. Precision works
// as for strings: 0 removes the character and 3 pads it to three.
TEST(CharacterDirective, LowSixteenBitsOfItsSlot) {
  ExpectTable({
      {"%c|", {0x41}, "A|"},
      {"%c|", {0}, " |"},
      {"%c|", {0x10000}, " |"},
      {"%c|", {0xFFFFFFFF00000042ULL}, "B|"},
      {"%3c|", {0x41}, "  A|"},
      {"%-3c|", {0x42}, "B  |"},
      {"%.0c|", {0x41}, "|"},
      {"%.3c|", {0x41}, "  A|"},
      {"%5.0c|", {0x41}, "     |"},
      {"%c%c", {0x48, 0x69}, "Hi"},
      {"%+05c|", {0x41}, "    A|"},
  });
  EXPECT_TRUE(Render16(u"%c|", {0x263A}) == u"\x263A|");
  EXPECT_TRUE(Render16(u"%c|", {0x12345}) == u"\x2345|");

  // 0x100 is not zero as a 16-bit character, so no space replaces it; its low byte, a zero, is
  // written and counted.
  Rendering zeroByte = Render(u"%c|", {0x100}, kAllWidths[3]);
  EXPECT_EQ(zeroByte.result, 2u);
  EXPECT_TRUE(zeroByte.text == std::u16string(u"\0|", 2));
}

}  // namespace
}  // namespace format_tests
