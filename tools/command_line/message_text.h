// The one rule for what the programs' messages quote: a path, a value or a
// line of someone's file is shown, never sent. A message is one line on the
// operator's terminal; a newline in a --meta value must not make it two, nor
// a byte of a binary file clear the screen or retitle the window.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace command_line {

// `text` with every control character shown as an escape: "\n", "\r", "\t",
// other C0 controls and DEL as "\x04", C1 controls (U+0080 to U+009F) as
// "\u009b", and each byte that is not part of well-formed UTF-8 as "\xff".
// Printable text, other languages' included, is left as it is.
std::string MessageText(std::string_view text);

// "PROGRAM: message" and a newline on `out`, the message as MessageText shows it.
void WriteMessage(std::ostream& out, std::string_view program, std::string_view message);

}  // namespace command_line
