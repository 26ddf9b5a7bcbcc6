// The host programs' command lines: the parser's own errors as a user reads
// them, and HOST:PORT.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/command_line/command_line_messages.h"
#include "tools/command_line/host_port.h"

namespace {

// What the parser itself throws for `args`, reworded.
std::string ParseError(std::vector<std::string> args) {
  // A new parser for each call, so no option counts as given because of an earlier row.
  CLI::App app{"test", "test"};
  std::string json, tcp, telnet;
  app.add_option("--json", json)->type_name("FILE");
  auto* tcp_option = app.add_option("--serial-tcp", tcp);
  tcp_option->excludes(app.add_option("--serial-telnet", telnet));
  std::reverse(args.begin(), args.end());  // CLI11 takes them last first
  try {
    // This overload takes the arguments without a program name. It works on the function's own
    // copy, so reversing it leaves the caller's row alone.
    app.parse(args);
  } catch (const CLI::ParseError& error) {
    return command_line::Reworded(error);
  }
  // A marker in place of a message, so that a command line that parses can stand in the same table
  // as those that fail.
  return "(parsed)";
}

// One row for each kind of refusal: value missing, option repeated, option unknown, two options
// that exclude each other. The last row shows that a good command line raises none of them.
TEST(CommandLineMessagesTest, TheParsersWordingIsReplaced) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } rows[] = {
      {{"--json"}, "--json needs a value"},
      {{"--json", "a", "--json", "b"}, "--json is given more than once"},
      {{"--frobnicate"}, "unknown argument --frobnicate"},
      {{"--serial-tcp", "a:1", "--serial-telnet", "b:2"}, "give only one of --serial-tcp and --serial-telnet"},
      {{"--json", "a"}, "(parsed)"},
  };
  for (const auto& row : rows) EXPECT_EQ(ParseError(row.args), row.message);
}

TEST(CommandLineMessagesTest, AMessageItDoesNotKnowIsKept) {
  // The expected text is taken from an equal error's own what(), so the test does not depend on
  // how CLI11 joins the option's name and the message.
  EXPECT_EQ(command_line::Reworded(CLI::ValidationError("--baud", "must be a number")),
            CLI::ValidationError("--baud", "must be a number").what());
}

// An IPv6 address needs its brackets, which are not part of the host returned: in "::1:2001" the
// last group could be address or port. 0 and 65536 lie just outside the valid ports, 1 to 65535.
TEST(SplitHostPortTest, AcceptsHostsAndBracketedAddresses) {
  const struct {
    const char* address;
    bool ok;
    const char* host;
    const char* port;
  } rows[] = {
      {"localhost:7000", true, "localhost", "7000"},
      {"10.1.2.3:23", true, "10.1.2.3", "23"},
      {"[::1]:2001", true, "::1", "2001"},
      {"::1:2001", false, "", ""},
      {"host:", false, "", ""},
      {":80", false, "", ""},
      {"host:0", false, "", ""},
      {"host:65536", false, "", ""},
      {"host:8o", false, "", ""},
  };
  for (const auto& row : rows) {
    std::string host, port;
    EXPECT_EQ(command_line::SplitHostPort(row.address, host, port), row.ok) << row.address;
    // The two outputs are compared only after success; what a refusal leaves in them is not part
    // of this test.
    if (row.ok) {
      EXPECT_EQ(host, row.host);
      EXPECT_EQ(port, row.port);
    }
  }
}

}  // namespace
