#include "tools/cycle-monitor/option_numbers.h"

#include <cmath>
#include <cstdlib>

#include "tools/cycle-monitor/evidence/time_text.h"

namespace cycle_monitor {

// A whole number in [low, high], or a message naming the option.
std::optional<std::string> ParseWhole(const std::string& name, const std::string& text, std::uint64_t low,
                                      std::uint64_t high, std::uint64_t& value) {
  const std::string wanted = name + " wants a whole number from " + std::to_string(low) + " to " +
                             std::to_string(high) + ", not '" + text + "'";
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19) return wanted;
  value = std::stoull(text);
  if (value < low || value > high) return wanted;
  return std::nullopt;
}

// Seconds in [low, high], written as a plain decimal number ("30", "2.5",
// ".5"): no sign, exponent, hexadecimal, "nan" or "inf".
std::optional<std::string> ParseSeconds(const std::string& name, const std::string& text, double low, double high,
                                        double& value) {
  const std::string wanted =
      name + " wants seconds from " + NumberAsTyped(low) + " to " + NumberAsTyped(high) + ", not '" + text + "'";
  const std::size_t dot = text.find('.');
  const std::string digits = dot == std::string::npos ? text : text.substr(0, dot) + text.substr(dot + 1);
  if (digits.empty() || digits.size() > 30 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return wanted;
  }
  value = std::strtod(text.c_str(), nullptr);
  if (!std::isfinite(value) || value < low || value > high) return wanted;
  return std::nullopt;
}

}  // namespace cycle_monitor
