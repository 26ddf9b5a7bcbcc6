// The host programs' shared command-line set-up: help and version on
// standard output, anything wrong in one line on standard error, status 2.
#include "tools/command_line/program_command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

struct Answer {
  std::optional<int> status;
  std::string out, err;
};

Answer Parse(std::vector<const char*> args, const std::string& usage = "") {
  std::ostringstream out, err;
  command_line::ProgramCommandLine cli("tool sub", "Does a thing.", out, err, "Footer text.", usage);
  std::string file;
  cli.app().add_option("--file", file, "A file")->type_name("FILE");
  args.insert(args.begin(), "sub");
  Answer answer;
  answer.status = cli.Parse(static_cast<int>(args.size()), args.data());
  answer.out = out.str();
  answer.err = err.str();
  return answer;
}

TEST(ProgramCommandLineTest, HelpAndVersionGoToStandardOutput) {
  const Answer help = Parse({"--help"}, "Usage: tool sub FILE");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: tool sub FILE\n"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("  --file FILE                 A file\n"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--version"), std::string::npos);
  EXPECT_NE(help.out.find("Footer text."), std::string::npos);
  EXPECT_EQ(help.err, "");

  const Answer version = Parse({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("tool ") + REBOOT_STRESS_VERSION + "\n");  // the program's own name
  EXPECT_EQ(version.err, "");
}

TEST(ProgramCommandLineTest, AnythingWrongIsOneLineAndStatusTwo) {
  const Answer wrong = Parse({"--file"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.err, "tool sub: --file needs a value (see --help)\n");
  EXPECT_EQ(wrong.out, "");

  const Answer fine = Parse({"--file", "x"});
  EXPECT_FALSE(fine.status);
  EXPECT_EQ(fine.out + fine.err, "");

  std::ostringstream out, err;
  const command_line::ProgramCommandLine cli("tool", "Does a thing.", out, err);
  EXPECT_EQ(cli.UsageError("give a file"), 2);
  EXPECT_EQ(cli.Error("cannot read x"), 2);
  EXPECT_EQ(err.str(), "tool: give a file (see --help)\ntool: cannot read x\n");
}

// A misspelt option is answered with the option it most likely meant; one
// too far from every option is only called unknown.
TEST(ProgramCommandLineTest, AMisspeltOptionGetsADidYouMean) {
  const struct {
    std::vector<const char*> args;
    const char* err;
  } rows[] = {
      {{"--fiel", "x"}, "tool sub: unknown argument --fiel: did you mean --file? (see --help)\n"},
      {{"--fil=x"}, "tool sub: unknown argument --fil: did you mean --file? (see --help)\n"},
      {{"--versoin"}, "tool sub: unknown argument --versoin: did you mean --version? (see --help)\n"},
      {{"--frobnicate"}, "tool sub: unknown argument --frobnicate (see --help)\n"},
  };
  for (const auto& row : rows) {
    const Answer answer = Parse(row.args);
    EXPECT_EQ(answer.status, 2);
    EXPECT_EQ(answer.err, row.err);
  }
}

// An empty value is a command line that is wrong, not the option left out:
// the programs would read "--json ''" as no report asked for. Options of a
// group and the arguments count alike; a flag takes no value.
TEST(ProgramCommandLineTest, AnEmptyValueIsRefusedForEveryOption) {
  const struct {
    std::vector<const char*> args;
    const char* err;
  } rows[] = {
      {{"--file", ""}, "tool: --file was given an empty value (see --help)\n"},
      {{"--file="}, "tool: --file needs a value (see --help)\n"},  // the parser's own refusal
      {{"--count", ""}, "tool: --count was given an empty value (see --help)\n"},
      {{"a", ""}, "tool: an argument was given an empty value (see --help)\n"},
      {{"--file", "x", "--count", "3", "a", "b"}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.err);
    std::ostringstream out, err;
    command_line::ProgramCommandLine cli("tool", "Does a thing.", out, err);
    std::string file, count;
    std::vector<std::string> names;
    cli.app().add_option("--file", file, "A file");
    cli.app().add_option_group("Numbers")->add_option("--count", count, "A count");
    cli.app().add_option("NAME", names, "Names");
    std::vector<const char*> args = row.args;
    args.insert(args.begin(), "tool");
    const std::optional<int> status = cli.Parse(static_cast<int>(args.size()), args.data());
    EXPECT_EQ(status, *row.err ? std::optional<int>(2) : std::nullopt);
    EXPECT_EQ(err.str(), row.err);
  }
}

}  // namespace
