// The numbers the command lines take, read one strict way for every option:
// plain decimal digits, so that "1e1", "0x1p1", "-0", " 2" or "nan" are
// refused alike, and a message that names the option and the range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cycle_monitor {

// A whole number in [low, high], or a message naming the option.
std::optional<std::string> ParseWhole(const std::string& name, const std::string& text, std::uint64_t low,
                                      std::uint64_t high, std::uint64_t& value);

// Seconds in [low, high], written as a plain decimal number ("30", "2.5",
// ".5"): no sign, exponent, hexadecimal, "nan" or "inf".
std::optional<std::string> ParseSeconds(const std::string& name, const std::string& text, double low, double high,
                                        double& value);

}  // namespace cycle_monitor
