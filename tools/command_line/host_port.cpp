/*
 * Splits an address at the colon before its port and checks both halves; `host` and `port` may be
 * written even when the result is false, so use them after true alone.
 */
#include "tools/command_line/host_port.h"

namespace command_line {

bool SplitHostPort(std::string_view address, std::string& host, std::string& port) {
  std::size_t colon;
  if (!address.empty() && address.front() == '[') {
    const std::size_t close = address.find(']');
    if (close == std::string_view::npos || close + 1 >= address.size() || address[close + 1] != ':') return false;
    host = std::string(address.substr(1, close - 1));
    colon = close + 1;
  } else {
    colon = address.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = std::string(address.substr(0, colon));
    if (host.find(':') != std::string::npos) return false;  // bare IPv6 needs brackets
  }
  port = std::string(address.substr(colon + 1));
  // At most five digits keeps std::stoul within range; 65536 to 99999 get past here and fail the
  // last check.
  if (host.empty() || port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  const unsigned long number = std::stoul(port);
  return number >= 1 && number <= 65535;
}

}  // namespace command_line
