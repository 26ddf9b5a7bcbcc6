// The command line: sources, checks, and the recovery command's words.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/cycle-monitor/options.h"

namespace cycle_monitor {
namespace {

struct Parsed {
  std::optional<int> status;
  Options options;
  std::string out;
  std::string err;
};

Parsed Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "cycle-monitor");
  Parsed parsed;
  std::ostringstream out, err;
  parsed.status = ParseOptions(static_cast<int>(args.size()), args.data(), parsed.options, out, err);
  parsed.out = out.str();
  parsed.err = err.str();
  return parsed;
}

TEST(OptionsTest, ReadsARun) {
  const Parsed parsed = Parse({"--qemu", "disk.img", "--cycles", "3", "--json", "out.json", "--hang-timeout", "30",
                               "--on-hang", "ipmitool -H 'bmc 1' chassis power cycle"});
  ASSERT_FALSE(parsed.status) << parsed.err;
  EXPECT_EQ(parsed.options.qemu_image, "disk.img");
  EXPECT_EQ(parsed.options.cycles, 3u);
  EXPECT_FALSE(parsed.options.duration);
  EXPECT_DOUBLE_EQ(parsed.options.hang_timeout, 30);
  EXPECT_EQ(parsed.options.json, "out.json");
  EXPECT_EQ(parsed.options.on_hang, (std::vector<std::string>{"ipmitool", "-H", "bmc 1", "chassis", "power", "cycle"}));
  EXPECT_EQ(parsed.options.baud, 115200u);
}

TEST(OptionsTest, UsageErrorsAreOneLineAndStatusTwo) {
  const std::vector<std::vector<const char*>> rows = {
      {},                                      // no console
      {"--qemu", "a.img", "--replay", "log"},  // two consoles
      {"--tcp", "console-server"},             // no port
      {"--tcp", "host:99999"},
      {"--qemu", "a.img", "--baud", "9600"},                         // baud without serial or telnet
      {"--tcp", "host:23", "--baud", "9600"},                        // a raw TCP port has no way to set it
      {"--telnet", "console-server"},                                // no port
      {"--telnet", "host:7001", "--exec", "ipmitool sol activate"},  // two consoles
      {"--exec", "conserver-console 'board"},                        // unterminated quote
      {"--exec", "  "},
      {"--qemu", "a.img", "--cycles", "0"},
      {"--qemu", "a.img", "--cycles", "many"},
      {"--qemu", "a.img", "--hang-timeout", "-1"},
      {"--replay", "log", "--cycles", "2"},             // a replay types nothing
      {"--qemu", "a.img", "--on-hang", "reboot 'now"},  // unterminated quote
      {"--qemu", "a.img", "--on-hang", "  "},
      {"--qemu", "a.img", "--frobnicate"},
  };
  for (const auto& row : rows) {
    const Parsed parsed = Parse(row);
    SCOPED_TRACE(parsed.err);
    ASSERT_EQ(parsed.status, 2);
    EXPECT_EQ(parsed.err.rfind("cycle-monitor: ", 0), 0u);
    EXPECT_EQ(parsed.err.find('\n'), parsed.err.size() - 1);  // exactly one line
  }
  // No console or two: the one line lists them all.
  for (const auto& row : {std::vector<const char*>{}, {"--tcp", "a:1", "--exec", "x"}}) {
    EXPECT_NE(Parse(row).err.find("give exactly one of --qemu, --serial, --tcp, --telnet, --exec or --replay"),
              std::string::npos);
  }
}

TEST(OptionsTest, TelnetSetsThePortOnlyWithABaudAndExecIsSplitIntoWords) {
  const struct {
    std::vector<const char*> args;
    ConsoleKind console;
    bool rfc2217;
    unsigned baud;
  } rows[] = {
      {{"--telnet", "ser2net:7001"}, ConsoleKind::kTelnet, false, 115200},
      {{"--telnet", "ser2net:7001", "--baud", "9600"}, ConsoleKind::kTelnet, true, 9600},
      {{"--serial", "/dev/ttyS0", "--baud", "9600"}, ConsoleKind::kSerial, false, 9600},
      {{"--exec", "x"}, ConsoleKind::kExec, false, 115200},
  };
  for (const auto& row : rows) {
    const Parsed parsed = Parse(row.args);
    ASSERT_FALSE(parsed.status) << parsed.err;
    EXPECT_EQ(parsed.options.console, row.console) << row.args[0];
    EXPECT_EQ(parsed.options.rfc2217, row.rfc2217) << row.args[0];
    EXPECT_EQ(parsed.options.baud, row.baud) << row.args[0];
  }
  const Parsed exec = Parse({"--exec", "ipmitool -I lanplus -H 'bmc 2' -E sol activate"});
  EXPECT_EQ(exec.options.exec_argv,
            (std::vector<std::string>{"ipmitool", "-I", "lanplus", "-H", "bmc 2", "-E", "sol", "activate"}));
  EXPECT_EQ(exec.options.exec_command, "ipmitool -I lanplus -H 'bmc 2' -E sol activate");
}

TEST(OptionsTest, HelpIsNotAnError) {
  const Parsed parsed = Parse({"--help"});
  EXPECT_EQ(parsed.status, 0);
  EXPECT_NE(parsed.out.find("--hang-timeout"), std::string::npos);
  EXPECT_NE(parsed.out.find("RFC 2217"), std::string::npos);
  EXPECT_NE(parsed.out.find("--exec"), std::string::npos);
}

TEST(SplitCommandLineTest, QuotesLikeAShellWithoutExpanding) {
  const struct {
    const char* command;
    std::vector<std::string> words;
  } rows[] = {
      {"power-cycle", {"power-cycle"}},
      {"  ipmitool  -I lanplus\tchassis ", {"ipmitool", "-I", "lanplus", "chassis"}},
      {"say 'a b' \"c d\"", {"say", "a b", "c d"}},
      {"echo $HOME `id` ; rm -rf /", {"echo", "$HOME", "`id`", ";", "rm", "-rf", "/"}},
      {"a\\ b 'it'\\''s'", {"a b", "it's"}},
      {"\"q\\\"uote \\$x \\n\"", {"q\"uote $x \\n"}},
      {"''", {""}},
  };
  for (const auto& row : rows) {
    std::vector<std::string> words;
    std::string error;
    ASSERT_TRUE(SplitCommandLine(row.command, words, error)) << row.command;
    EXPECT_EQ(words, row.words) << row.command;
  }
  std::vector<std::string> words;
  std::string error;
  EXPECT_FALSE(SplitCommandLine("a \"b", words, error));
  EXPECT_FALSE(SplitCommandLine("a\\", words, error));
}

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
    EXPECT_EQ(SplitHostPort(row.address, host, port), row.ok) << row.address;
    if (row.ok) {
      EXPECT_EQ(host, row.host);
      EXPECT_EQ(port, row.port);
    }
  }
}

}  // namespace
}  // namespace cycle_monitor
