// The one escaper of the HTML page and the JUnit file: markup stays text,
// bad bytes are replaced, and control characters are shown, never written.
#include "tools/cycle-monitor/evidence/markup_text.h"

#include <gtest/gtest.h>

#include <string>

namespace cycle_monitor {
namespace {

TEST(MarkupTextTest, MarkupIsEscapedAndBadBytesReplaced) {
  const struct {
    std::string in;
    std::string out;
  } rows[] = {
      {"</table><script>alert(1)</script>", "&lt;/table&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a \"quoted\" 'word' & more", "a &quot;quoted&quot; &#39;word&#39; &amp; more"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xA5", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xA5"},  // valid: kept
      {"\xFF|\xC0\xAF|\xED\xA0\x80|\xE2\x82",
       "\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD"
       "\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\x1b[2Jline\r\n\ttab", "\xE2\x90\x9B[2Jline\n\ttab"},  // ESC as its symbol, CR dropped
      {std::string("nul\0end", 7),
       "nul\xE2\x90\x80"
       "end"},
      {"bell\x07 del\x7F us\x1F", "bell\xE2\x90\x87 del\xE2\x90\xA1 us\xE2\x90\x9F"},
      // Valid UTF-8, but not characters XML 1.0 allows; their neighbours stay.
      {"a\xEF\xBF\xBE b\xEF\xBF\xBF c\xEF\xBF\xBD d\xEF\xBF\xBC",
       "a\xEF\xBF\xBD b\xEF\xBF\xBD c\xEF\xBF\xBD d\xEF\xBF\xBC"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(MarkupText(row.in), row.out);
  }
}

// Whatever the bytes, what comes out holds no raw control character but the
// line break and the tab, and no '<' or '&' but those of its escapes.
TEST(MarkupTextTest, EveryByteComesOutAsCharactersXmlAllows) {
  std::string every_byte;
  for (int c = 0; c < 256; ++c) every_byte += static_cast<char>(c);
  const std::string out = MarkupText(every_byte + every_byte);
  for (const char c : out) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 || c == '\n' || c == '\t') << static_cast<int>(byte);
    EXPECT_NE(byte, 0x7F);
    EXPECT_NE(c, '<');
  }
  for (std::size_t at = out.find('&'); at != std::string::npos; at = out.find('&', at + 1)) {
    const std::string rest = out.substr(at, 6);
    EXPECT_TRUE(rest.rfind("&amp;", 0) == 0 || rest.rfind("&lt;", 0) == 0 || rest.rfind("&gt;", 0) == 0 ||
                rest.rfind("&quot;", 0) == 0 || rest.rfind("&#39;", 0) == 0)
        << rest;
  }
}

}  // namespace
}  // namespace cycle_monitor
