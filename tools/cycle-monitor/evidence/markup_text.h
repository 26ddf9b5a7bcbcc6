// Text made safe for where it is shown: the HTML report and the JUnit
// report show console text and reasons through one escaper, the operator's
// terminal through another.
#pragma once

#include <string>
#include <string_view>

namespace cycle_monitor {

// `text` as the content of an HTML or XML element, or a quoted attribute
// value: the markup characters escaped, well-formed UTF-8 (see ValidUtf8),
// CR dropped (console lines end in CR LF) and every other control character
// shown as its Unicode control picture (ESC as U+241B). Those pictures are
// characters XML 1.0 allows, which the control characters are not; so are
// none of U+FFFE and U+FFFF, which become U+FFFD.
std::string MarkupText(std::string_view text);

// `text` for the operator's terminal, on one line: well-formed UTF-8, a tab
// as a space, and every other control character shown, never sent: C0 and
// DEL as "\x1b", C1 as "\u009b". Text from the board or its console program
// can then neither move the cursor nor retitle or clear the terminal.
std::string TerminalText(std::string_view text);

}  // namespace cycle_monitor
