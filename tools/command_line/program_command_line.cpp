#include "tools/command_line/program_command_line.h"

#include "tools/command_line/build_version.h"

#include <memory>

#include "tools/command_line/command_line_messages.h"

namespace command_line {
namespace {

class FixedUsage : public CLI::Formatter {
 public:
  explicit FixedUsage(std::string usage) : usage_(std::move(usage)) {}
  std::string make_usage(const CLI::App*, std::string) const override { return usage_ + "\n"; }

 private:
  std::string usage_;
};

}  // namespace

ProgramCommandLine::ProgramCommandLine(const std::string& name, const std::string& description, std::ostream& out,
                                       std::ostream& err, const std::string& footer, const std::string& usage)
    : name_(name), out_(out), err_(err), app_(description, name) {
  if (!usage.empty()) app_.formatter(std::make_shared<FixedUsage>(usage));
  app_.get_formatter()->column_width(30);
  app_.get_formatter()->label("OPTIONS", "OPTIONS");
  if (!footer.empty()) app_.footer(footer);
  app_.add_flag("--version", version_, "Print the version and exit");
}

std::optional<int> ProgramCommandLine::Parse(int argc, const char* const* argv) {
  try {
    app_.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out_ << app_.help();
    return 0;
  } catch (const CLI::ParseError& error) {
    return UsageError(Reworded(error));
  }
  if (version_) {
    // The program's version, under its own name: "cycle-monitor 1.0.0".
    out_ << name_.substr(0, name_.find(' ')) << " " << BuildVersion() << "\n";
    return 0;
  }
  return std::nullopt;
}

int ProgramCommandLine::UsageError(const std::string& message) const { return Error(message + " (see --help)"); }

int ProgramCommandLine::Error(const std::string& message) const {
  err_ << name_ << ": " << message << "\n";
  return 2;
}

}  // namespace command_line
