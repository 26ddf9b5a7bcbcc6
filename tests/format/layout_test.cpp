// Literals, unrecognised conversions, "%" itself, line ends and unfinished directives.
#include "tests/format/format_test_support.h"

namespace format_tests {
namespace {

// Checks what reaches the output without a value conversion: plain text, "%%", unknown conversion
// characters, line ends and formats that stop inside a directive. The rows show that these go
// through the same width and precision layout as arguments do. Apart from "*", they take no slot.
TEST(Literals, PlainTextAndPercent) {
  ExpectTable({
      {"", {}, ""},
      {"abc", {}, "abc"},
      {"Press ESC in %d second to terminal stress...", {5}, "Press ESC in 5 second to terminal stress..."},
      {"%%", {}, "%"},
      {"100%%|", {}, "100%|"},
      {"%5%", {}, "    %"},
      {"%-5%|", {}, "%    |"},
      {"%.0%|", {}, "|"},
      {"%05%|", {}, "    %|"},  // zero fill is for integers only
  });
}

// The unknown character itself becomes a one-character text. "%hd" therefore ends at "h", and "d"
// follows as plain text.
TEST(Literals, UnrecognisedConversionsAreText) {
  ExpectTable({
      {"%q", {}, "q"},
      {"%.3q|", {}, "  q|"},
      {"%-3q|", {}, "q  |"},
      {"%hd", {}, "hd"},
      {"%#x", {}, "#x"},
      {"%Z", {}, "Z"},
      {"%+ ,05q|", {}, "    q|"},
      {"%lld", {5}, "5"},  // "l" repeats harmlessly
      {"%D", {}, "D"},
      {"%i", {}, "i"},
      {"%e", {}, "e"},
  });
}

// The end of the format acts as an empty text: a width still pads, but a precision adds nothing.
TEST(Literals, UnfinishedDirectiveAtTheEnd) {
  ExpectTable({
      {"ab%", {}, "ab"},
      {"%5", {}, "     "},
      {"x%-3", {}, "x   "},
      {"%.3", {}, ""},
      {"%*", {4}, "    "},
      {"%", {}, ""},
  });
}

// A pair in either order makes one line end, and matching runs left to right: "\n\r\n" is a pair
// and then a lone "\n", so two line ends.
TEST(LineEnds, PairsBecomeCarriageReturnLineFeed) {
  ExpectTable({
      {"a\nb", {}, "a\r\nb"},
      {"a\n\rb", {}, "a\r\nb"},
      {"a\r\nb", {}, "a\r\nb"},
      {"a\rb", {}, "a\rb"},
      {"a\r\rb", {}, "a\r\rb"},
      {"a\n\nb", {}, "a\r\n\r\nb"},
      {"a\n\r\nb", {}, "a\r\n\r\nb"},
      {"\n", {}, "\r\n"},
      {"a\r", {}, "a\r"},
  });
}

// The expanded line end counts as two characters, so "%5\n" gets three spaces.
TEST(LineEnds, DirectiveWidthAndPrecisionApply) {
  ExpectTable({
      {"a%5\nb", {}, "a   \r\nb"},
      {"%-5\n|", {}, "\r\n   |"},
      {"%.1\n|", {}, "\r|"},
      {"%.0\n|", {}, "|"},
      {"%.1\n\r|", {}, "\r|"},  // the pair is consumed even when cut by the precision
      {"%.0\r\n|", {}, "|"},
      {"%5\r|", {}, "    \r|"},
  });
}

}  // namespace
}  // namespace format_tests
