#include "tools/command_line/program_command_line.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "tools/command_line/build_version.h"
#include "tools/command_line/command_line_messages.h"
#include "tools/command_line/message_text.h"

namespace command_line {
namespace {

class FixedUsage : public CLI::Formatter {
 public:
  explicit FixedUsage(std::string usage) : usage_(std::move(usage)) {}
  std::string make_usage(const CLI::App*, std::string) const override { return usage_ + "\n"; }

 private:
  std::string usage_;
};

// The long names of every option of `app` and of its option groups.
void LongNames(const CLI::App& app, std::vector<std::string>& names) {
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  }
  for (const CLI::App* group : app.get_subcommands([](const CLI::App* sub) { return sub->get_name().empty(); })) {
    LongNames(*group, names);
  }
}

// The edits that make one word the other (insert, delete, replace, or swap
// two neighbours).
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The first of the arguments the parser did not take that looks like an
// option, without its "=value"; empty when there is none.
std::string FirstUnknownOption(const CLI::App& app) {
  for (const std::string& arg : app.remaining(true)) {
    if (arg.size() >= 2 && arg[0] == '-' && (arg[1] < '0' || arg[1] > '9')) return arg.substr(0, arg.find('='));
  }
  return {};
}

// The first option of `app` or of its option groups given an empty value
// ("--json ''", "--json="): its name as typed in the help; empty when none.
// CLI11 takes an empty value as given, and the programs would then read it
// as "not given": no report written, no limit set, yet exit 0.
std::string OptionGivenEmpty(const CLI::App& app) {
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_type_size_max() == 0) continue;  // a flag
    for (const std::string& value : option->results()) {
      if (!value.empty()) continue;
      return option->get_lnames().empty() && option->get_snames().empty() ? "an argument"
                                                                          : option->get_name(false, true);
    }
  }
  for (const CLI::App* group : app.get_subcommands([](const CLI::App* sub) { return sub->get_name().empty(); })) {
    if (std::string name = OptionGivenEmpty(*group); !name.empty()) return name;
  }
  return {};
}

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
  } catch (const CLI::ExtrasError& error) {
    const std::string unknown = FirstUnknownOption(app_);
    return UsageError(unknown.empty() ? Reworded(error) : "unknown argument " + unknown + DidYouMean(unknown));
  } catch (const CLI::ParseError& error) {
    return UsageError(Reworded(error));
  }
  if (const std::string empty = OptionGivenEmpty(app_); !empty.empty()) {
    return UsageError(empty + " was given an empty value");
  }
  if (version_) {
    // The program's version, under its own name: "cycle-monitor 1.0.0".
    out_ << name_.substr(0, name_.find(' ')) << " " << BuildVersion() << "\n";
    return 0;
  }
  return std::nullopt;
}

int ProgramCommandLine::UsageError(const std::string& message) const { return Error(message + " (see --help)"); }

int ProgramCommandLine::UnknownArgument(const std::string& extra) const {
  const std::string option = extra.substr(0, extra.find('='));
  return UsageError("unknown argument " + option + (extra.rfind('-', 0) == 0 ? DidYouMean(option) : ""));
}

std::string ProgramCommandLine::DidYouMean(const std::string& option) const {
  std::vector<std::string> names;
  LongNames(app_, names);
  // Close enough to be a slip: a third of the name's letters at most, or a
  // name it begins (--cycle for --cycles).
  std::string best;
  std::size_t best_distance = option.size() / 3 + 1;
  for (const std::string& name : names) {
    const bool begins = option.size() >= 4 && name.rfind(option, 0) == 0;
    const std::size_t distance = begins ? 1 : EditDistance(option, name);
    if (distance < best_distance) {
      best = name;
      best_distance = distance;
    }
  }
  return best.empty() ? "" : ": did you mean " + best + "?";
}

int ProgramCommandLine::Error(const std::string& message) const {
  WriteMessage(err_, name_, message);
  return 2;
}

}  // namespace command_line
