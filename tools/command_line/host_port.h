// HOST:PORT as the host programs take it, for a console to reach or to serve.
#pragma once

#include <string>
#include <string_view>

namespace command_line {

// Splits HOST:PORT: the host may be a bracketed IPv6 address (given back
// without its brackets), the port a number from 1 to 65535.
bool SplitHostPort(std::string_view address, std::string& host, std::string& port);

}  // namespace command_line
