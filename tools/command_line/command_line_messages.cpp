/*
 * Turns a CLI11 parse error into a plain sentence by trying a small table of patterns in order,
 * and keeps the library's own text when none fits.
 */
#include "tools/command_line/command_line_messages.h"

#include <regex>

namespace command_line {

std::string Reworded(const CLI::ParseError& error) {
  const std::string message = error.what();
  // Static, so the patterns are compiled once, on the first call.
  static const struct {
    std::regex pattern;
    const char* replacement;
  } kRewordings[] = {
      {std::regex("^(\\S+): At Most 1 required but received \\d+$"), "$1 is given more than once"},
      {std::regex("^(\\S+): \\d+ required \\S+ missing$"), "$1 needs a value"},
      {std::regex("^The following arguments? (?:was|were) not expected: (.*)$"), "unknown argument $1"},
      {std::regex("^(\\S+) excludes (\\S+)$"), "give only one of $1 and $2"},
  };
  // regex_match needs the whole message to fit.
  for (const auto& rewording : kRewordings) {
    if (std::regex_match(message, rewording.pattern)) {
      return std::regex_replace(message, rewording.pattern, rewording.replacement);
    }
  }
  return message;
}

}  // namespace command_line
