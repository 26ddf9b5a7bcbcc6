// Runs of literals and texts are copied a word at a time, and the format's
// first stops ("%" and line ends) are mapped before the walk. These cases aim
// at the edges of both: every run length around a word, every cut inside a
// run, characters with high bytes, and formats with more stops than are mapped.
#include "tests/format/format_test_support.h"

namespace format_tests {
namespace {

// A run of n distinct plain characters, so a misplaced unit shows.
std::string PlainRun(size_t n) {
  std::string run;
  for (size_t i = 0; i < n; ++i) run.push_back(static_cast<char>('A' + i % 26));
  return run;
}

TEST(WordCopy, EveryRunLengthIsCutAtEveryCapacity) {
  for (size_t length = 1; length <= 21; ++length) {
    const std::string text = PlainRun(length);
    for (const Widths& widths : kAllWidths) {
      for (UINTN capacity = 1; capacity <= length + 2; ++capacity) {
        SCOPED_TRACE(std::string(widths.name) + ", run of " + std::to_string(length) + ", capacity " +
                     std::to_string(capacity));
        const Rendering rendering = Render(Widen(text), {}, widths, capacity);
        const size_t kept = std::min<size_t>(length, capacity - 1);
        EXPECT_EQ(Narrow(rendering.text), text.substr(0, kept));
        EXPECT_EQ(rendering.result, kept);
        EXPECT_TRUE(rendering.terminated);
      }
    }
  }
}

TEST(WordCopy, TextArgumentsOfEveryLength) {
  for (size_t length = 0; length <= 19; ++length) {
    const std::string narrow = PlainRun(length);
    const std::u16string wide = Widen(narrow);
    for (const Widths& widths : kAllWidths) {
      SCOPED_TRACE(std::string(widths.name) + ", text of " + std::to_string(length));
      EXPECT_EQ(Narrow(Render(u"[%a]", {Pointer(narrow.c_str())}, widths).text), "[" + narrow + "]");
      EXPECT_EQ(Narrow(Render(u"[%s]", {Pointer(wide.c_str())}, widths).text), "[" + narrow + "]");
    }
  }
}

TEST(WordCopy, HighBytesSurviveWideningAndNarrowing) {
  // 16-bit characters whose low bytes would read as stops or zero, in runs
  // long enough to be copied by words.
  const std::u16string format = u"\u263A\u0125\u010A\u010D\u0100abc\u2025defgh\u00E9";
  const Rendering wide = Render(format, {}, kAllWidths[0]);
  EXPECT_TRUE(wide.text == format);
  const Rendering narrow = Render(format, {}, kAllWidths[3]);
  EXPECT_EQ(narrow.result, format.size());
  EXPECT_TRUE(narrow.text == Widen(Narrow(format))) << "8-bit output keeps each character's low byte";

  const std::string bytes = "\x80\xFF\xE9 plain bytes \xA0";
  const Rendering widened = Render(Widen(bytes), {}, kAllWidths[2]);
  EXPECT_TRUE(widened.text == Widen(bytes)) << "8-bit format bytes reach 16-bit output as 0x0080-0x00FF";
}

TEST(FormatMap, MoreStopsThanAreMappedRenderTheSame) {
  // 60 directives and 60 line ends: far more stops than the walk has mapped.
  std::string format;
  std::string expected;
  Slots slots;
  for (int i = 0; i < 60; ++i) {
    format += "ab%dcd\n";
    expected += "ab" + std::to_string(i) + "cd\r\n";
    slots.push_back(i);
  }
  format += "tail";
  expected += "tail";
  ExpectRendersInAllWidths({format, slots, expected});
  for (const Widths& widths : kAllWidths) {
    SCOPED_TRACE(widths.name);
    const Rendering cut = Render(Widen(format), slots, widths, 400);
    EXPECT_EQ(Narrow(cut.text), expected.substr(0, 399));
  }
}

TEST(FormatMap, StopsConsumedInsideDirectivesAreSkipped) {
  // The "%" of "%%", the line end of "%5\n" and the "\r" of a pair are stops the
  // walk passes inside one field; the runs after them must still be whole.
  ExpectTable({
      {"ab%%cd%5\nef\r\ngh\n\rij%-3%kl", {}, "ab%cd   \r\nef\r\ngh\r\nij%  kl"},
      {"%%%%%%run", {}, "%%%run"},
      {"x%.0\ny\r\rz", {}, "xy\r\rz"},
  });
}

}  // namespace
}  // namespace format_tests
