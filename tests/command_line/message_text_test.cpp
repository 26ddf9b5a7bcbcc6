// What a message quotes is shown on one line, never sent to the terminal.
#include "tools/command_line/message_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace command_line {
namespace {

TEST(MessageTextTest, ControlCharactersAndBrokenUtf8AreShownAsEscapes) {
  const struct {
    std::string in;
    std::string shown;
  } rows[] = {
      {"plain text, quotes ' \" and \\ too", "plain text, quotes ' \" and \\ too"},
      {"k\n=1", "k\\n=1"},
      {"a\r\tb", "a\\r\\tb"},
      {std::string("\x04\x1b[2J\x7f", 6) + std::string(1, '\0'), "\\x04\\x1b[2J\\x7f\\x00"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},  // é € 😀 as they are
      {"\xc2\x9b"
       "2J \xc2\x85",
       "\\u009b2J \\u0085"},  // C1 controls
      {"\xff\xfe"
       "a",
       "\\xff\\xfea"},                               // UTF-16's mark
      {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong '/'
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xe2\x82", "\\xe2\\x82"},                    // cut short at the end
      {"\xe2\x82x", "\\xe2\\x82x"},                  // and before another byte
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.shown);
    EXPECT_EQ(MessageText(row.in), row.shown);
  }
}

TEST(MessageTextTest, AMessageIsOneLineWhateverItQuotes) {
  std::ostringstream out;
  WriteMessage(out, "cycle-monitor", "--meta wants KEY=VALUE, not 'k\n=1'");
  EXPECT_EQ(out.str(), "cycle-monitor: --meta wants KEY=VALUE, not 'k\\n=1'\n");
}

}  // namespace
}  // namespace command_line
