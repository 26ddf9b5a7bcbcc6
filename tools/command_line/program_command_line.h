// The one way the host programs set up their command line with CLI11: the
// help laid out alike (options in a 30-column field, under "OPTIONS"), a
// --version flag, and a bad command line answered in one line, status 2.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include <CLI/CLI.hpp>

namespace command_line {

class ProgramCommandLine {
 public:
  // `name` as the user types it ("cycle-monitor report"): the help, the
  // version and every error line begin with it. `usage`, when given,
  // replaces the parser's usage line, which shows the positional arguments
  // a program checks itself after parsing as optional.
  ProgramCommandLine(const std::string& name, const std::string& description, std::ostream& out, std::ostream& err,
                     const std::string& footer = "", const std::string& usage = "");

  CLI::App& app() { return app_; }

  // Parses `argv` (argv[0] being the program). An exit status when the
  // program should end at once: 0 after the help or the version on `out`, 2
  // after a parse error, reworded on `err`.
  std::optional<int> Parse(int argc, const char* const* argv);

  // "NAME: message (see --help)" on `err`: a command line that is wrong. Returns 2.
  int UsageError(const std::string& message) const;
  // ": did you mean --html?" for an option the program does not take
  // ("--htm", without its "=value"): the option it most likely meant, when
  // one is close; empty otherwise.
  std::string DidYouMean(const std::string& option) const;
  // "unknown argument --htm: did you mean --html?" for what the parser left
  // over (`extra`, "--htm=x" named without its value). Returns 2.
  int UnknownArgument(const std::string& extra) const;
  // "NAME: message" on `err`. Returns 2.
  int Error(const std::string& message) const;

 private:
  std::string name_;
  std::ostream& out_;
  std::ostream& err_;
  CLI::App app_;
  bool version_ = false;
};

}  // namespace command_line
