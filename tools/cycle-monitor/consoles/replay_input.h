// What a file handed to --replay is, when it cannot be a console log.
#pragma once

#include <string>
#include <string_view>

namespace cycle_monitor {

// What `first_bytes`, the beginning of a file (or all of it), is when it
// cannot be a console log: "a JSON document", "binary data", ...; empty when
// it may be one. A console log is text: a timed log, or any capture (line
// noise in it is fine).
std::string NotAConsoleLog(std::string_view first_bytes);

}  // namespace cycle_monitor
