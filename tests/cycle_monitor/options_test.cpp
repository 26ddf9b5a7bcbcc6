// The command line: sources, checks, and the recovery command's words.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/cycle-monitor/options.h"

namespace cycle_monitor {
namespace {

// Feeds argument lists to ParseOptions and checks which of three ways it ends. An empty status
// means the options are filled and a run may start; status 2 comes with one line on the error
// stream; status 0 comes with help or version text on the output stream. The option tests reach
// the parser through Parse, which packs the status, the options and both texts into one Parsed, so
// a failed check can print what the parser said. The last test skips the parser and calls
// SplitCommandLine directly, to pin the quoting rules for commands given as a single argument.
struct Parsed {
  std::optional<int> status;
  Options options;
  std::string out;
  std::string err;
};

// Takes the list by value because it inserts into it, which leaves a table row's own arguments
// unchanged. The list holds bare pointers, so the strings behind them must outlive the call;
// literals do, and so does a string at namespace scope.
Parsed Parse(std::vector<const char*> args) {
  // Fills the argv[0] place, so the first real argument is at index 1 and the count passed on
  // includes the program.
  args.insert(args.begin(), "cycle-monitor");
  Parsed parsed;
  std::ostringstream out, err;
  // The streams are handed in rather than being the process's own, which is what lets a test
  // compare the text exactly.
  parsed.status = ParseOptions(static_cast<int>(args.size()), args.data(), parsed.options, out, err);
  parsed.out = out.str();
  parsed.err = err.str();
  return parsed;
}

TEST(OptionsTest, ReadsARun) {
  const Parsed parsed = Parse({"--qemu", "disk.img", "--cycles", "3", "--json", "out.json", "--hang-timeout", "30",
                               "--on-hang", "echo -H 'bmc 1' chassis power cycle"});
  // This asks whether the optional holds a value, not whether the value is zero: a status of 0, as
  // for help, would fail here too. Stopping at once keeps the checks below from reading the
  // options of a refused command line.
  ASSERT_FALSE(parsed.status) << parsed.err;
  EXPECT_EQ(parsed.options.console_argument, "disk.img");
  EXPECT_EQ(parsed.options.cycles, 3u);
  EXPECT_FALSE(parsed.options.duration);
  EXPECT_DOUBLE_EQ(parsed.options.hang_timeout, 30);
  // Given here, so a replay would not take another from its log; the stop timeout would.
  EXPECT_TRUE(parsed.options.hang_timeout_given);
  EXPECT_FALSE(parsed.options.stop_timeout_given);
  EXPECT_EQ(parsed.options.json, "out.json");
  // The quotes are gone and their blank is kept, so 'bmc 1' is one word of six. The program of
  // --on-hang is looked up while parsing, so echo has to be one the test machine can run.
  EXPECT_EQ(parsed.options.on_hang, (std::vector<std::string>{"echo", "-H", "bmc 1", "chassis", "power", "cycle"}));
  // The default, since no --baud was given; giving one together with --qemu is an error.
  EXPECT_EQ(parsed.options.baud, 115200u);
}

// One byte over the limit: the key counts 1 and the value 16384, the '=' is not counted, and 16385
// is the number the message must show. It is a named string so that the pointer from c_str() stays
// valid for as long as the table uses it.
const std::string kLongMeta = "k=" + std::string(16384, 'v');
// One message serves both no source at all and two at once, so several rows share it.
constexpr const char* kOneConsole =
    "give exactly one of --qemu, --serial, --tcp, --telnet, --exec, --replay, --lava-log or --journal (see --help)";

// Each row should break one rule only, or the order of the parser's checks decides which message
// comes out. Near neighbours are deliberate. For --on-hang, an empty argument is refused as an
// empty value, while blanks, and a quoted nothing that splits into one empty word, are refused as
// an empty command. --recover-slow-boot is tried with neither of the two options it needs, then
// with each alone.
TEST(OptionsTest, UsageErrorsAreOneLineAndStatusTwo) {
  // The message is stored without the program's prefix and the final newline, which the loop adds.
  const struct {
    std::vector<const char*> args;
    const char* message;
  } rows[] = {
      {{}, kOneConsole},
      {{"--qemu", "a.img", "--replay", "log"}, kOneConsole},
      {{"--tcp", "console-server"}, "--tcp wants HOST:PORT, not 'console-server'"},
      {{"--tcp", "host:99999"}, "--tcp wants HOST:PORT, not 'host:99999'"},
      {{"--qemu", "a.img", "--baud", "9600"}, "--baud applies to --serial and --telnet only"},
      {{"--tcp", "host:23", "--baud", "9600"}, "--baud applies to --serial and --telnet only"},
      {{"--telnet", "console-server"}, "--telnet wants HOST:PORT, not 'console-server'"},
      {{"--telnet", "host:7001", "--exec", "ipmitool sol activate"}, kOneConsole},
      {{"--exec", "conserver-console 'board"}, "--exec: the command has an unterminated quote"},
      {{"--exec", "  "}, "--exec: the command is empty"},
      {{"--serial", "/dev/ttyS0", "--baud", "abc"}, "--baud wants a whole number from 50 to 4000000, not 'abc'"},
      {{"--qemu", "a.img", "--cycles", "0"}, "--cycles wants a whole number from 1 to 1099511627776, not '0'"},
      {{"--qemu", "a.img", "--cycles", "many"}, "--cycles wants a whole number from 1 to 1099511627776, not 'many'"},
      {{"--qemu", "a.img", "--hang-timeout", "-1"}, "--hang-timeout wants seconds from 0.1 to 10000000, not '-1'"},
      // Not a number, nor an endless wait, for any of the times.
      {{"--qemu", "a.img", "--hang-timeout", "nan"}, "--hang-timeout wants seconds from 0.1 to 10000000, not 'nan'"},
      {{"--qemu", "a.img", "--duration", "NaN"}, "--duration wants seconds from 0.001 to 1000000000, not 'NaN'"},
      {{"--qemu", "a.img", "--stop-timeout", "nan"}, "--stop-timeout wants seconds from 0.1 to 10000000, not 'nan'"},
      {{"--qemu", "a.img", "--stop-timeout", "inf"}, "--stop-timeout wants seconds from 0.1 to 10000000, not 'inf'"},
      {{"--qemu", "a.img", "--duration", "5s"}, "--duration wants seconds from 0.001 to 1000000000, not '5s'"},
      // Plain decimal numbers only: no hexadecimal, exponents, signs or blanks.
      {{"--qemu", "a.img", "--hang-timeout", "0x10"}, "--hang-timeout wants seconds from 0.1 to 10000000, not '0x10'"},
      {{"--qemu", "a.img", "--duration", "0x1p4"}, "--duration wants seconds from 0.001 to 1000000000, not '0x1p4'"},
      {{"--qemu", "a.img", "--stop-timeout", "1e1"}, "--stop-timeout wants seconds from 0.1 to 10000000, not '1e1'"},
      {{"--qemu", "a.img", "--duration", " 5"}, "--duration wants seconds from 0.001 to 1000000000, not ' 5'"},
      {{"--qemu", "a.img", "--duration", "+5"}, "--duration wants seconds from 0.001 to 1000000000, not '+5'"},
      {{"--qemu", "a.img", "--cycles", "1e3"}, "--cycles wants a whole number from 1 to 1099511627776, not '1e3'"},
      {{"--qemu", "a.img", "--cycles", "0x10"}, "--cycles wants a whole number from 1 to 1099511627776, not '0x10'"},
      {{"--serial", "/dev/ttyS0", "--baud", "0x2580"}, "--baud wants a whole number from 50 to 4000000, not '0x2580'"},
      {{"--replay", "log", "--cycles", "2"}, "--replay sends nothing: --cycles, --duration and --on-hang do not apply"},
      {{"--replay", "log", "--lava-log", "job.yaml"}, kOneConsole},
      {{"--lava-log", "job.yaml", "--duration", "60"},
       "--lava-log sends nothing: --cycles, --duration and --on-hang do not apply"},
      {{"--lava-log", "job.yaml", "--on-hang", "true"},
       "--lava-log sends nothing: --cycles, --duration and --on-hang do not apply"},
      {{"--replay", "log", "--secure-boot"}, "--secure-boot, --ovmf-code and --ovmf-vars apply to --qemu only"},
      {{"--qemu", "a.img", "--on-hang", "reboot 'now"}, "--on-hang: the command has an unterminated quote"},
      {{"--qemu", "a.img", "--on-hang", "  "}, "--on-hang: the command is empty"},
      {{"--qemu", "a.img", "--on-hang", ""}, "--on-hang was given an empty value (see --help)"},
      {{"--qemu", "a.img", "--on-hang", "''"}, "--on-hang: the command is empty"},
      {{"--qemu", "a.img", "--on-hang", "no-such-recovery-program --now"},
       "--on-hang: no program 'no-such-recovery-program' can be run (not found, or not executable)"},
      {{"--qemu", "a.img", "--json", "a", "--json", "b"}, "--json is given more than once (see --help)"},
      {{"--qemu", "a.img", "--frobnicate"}, "unknown argument --frobnicate (see --help)"},
      {{"--qemu", "a.img", "--max-boot-time", "0"}, "--max-boot-time wants seconds from 0.1 to 10000000, not '0'"},
      {{"--qemu", "a.img", "--max-boot-time", "inf"}, "--max-boot-time wants seconds from 0.1 to 10000000, not 'inf'"},
      {{"--qemu", "a.img", "--recover-slow-boot"}, "--recover-slow-boot wants --max-boot-time and --on-hang"},
      {{"--qemu", "a.img", "--recover-slow-boot", "--max-boot-time", "30"},
       "--recover-slow-boot wants --max-boot-time and --on-hang"},
      {{"--qemu", "a.img", "--recover-slow-boot", "--on-hang", "true"},
       "--recover-slow-boot wants --max-boot-time and --on-hang"},
      {{"--qemu", "a.img", "--name", ""}, "--name was given an empty value (see --help)"},
      {{"--qemu", "a.img", "--name", "board\x1b[2J"}, "--name: the name has a control character"},
      {{"--qemu", "a.img", "--meta", "firmware"},
       "--meta wants KEY=VALUE, KEY of letters, digits, '_', '.' and '-', not 'firmware'"},
      {{"--qemu", "a.img", "--meta", "=1.4"},
       "--meta wants KEY=VALUE, KEY of letters, digits, '_', '.' and '-', not '=1.4'"},
      {{"--qemu", "a.img", "--meta", "firm ware=1.4"},
       "--meta wants KEY=VALUE, KEY of letters, digits, '_', '.' and '-', not 'firm ware=1.4'"},
      {{"--qemu", "a.img", "--meta", "fw=1", "--meta", "fw=2"}, "--meta fw is given twice"},
      {{"--qemu", "a.img", "--meta", "note=two\nlines"}, "--meta note: the value has a control character"},
      {{"--qemu", "a.img", "--meta", kLongMeta.c_str()},
       "--name and --meta: 16385 bytes, more than the 16384 a run keeps"},
      // A near miss is named with the option it was probably meant to be.
      {{"--qemu", "a.img", "--cycle", "3"}, "unknown argument --cycle: did you mean --cycles? (see --help)"},
      {{"--qemu", "a.img", "--hang-timout=5"},
       "unknown argument --hang-timout: did you mean --hang-timeout? (see --help)"},
      {{"--replay", "log", "--jsno", "r.json"}, "unknown argument --jsno: did you mean --json? (see --help)"},
      {{"--tpc", "host:1"}, "unknown argument --tpc: did you mean --tcp? (see --help)"},
      {{"--qemu", "a.img", "--json"}, "--json needs a value (see --help)"},
      // Neither an inventory (a class short) nor a file.
      {{"--qemu", "a.img", "--device-baseline", "blk:1/00000000,pci:2/00000000"},
       "--device-baseline: blk:1/00000000,pci:2/00000000 is neither a device inventory "
       "(blk:N/HASH,pci:...,usb:...,net:...,gop:...) nor a file holding one"},
      {{"--qemu", "a.img", "--device-baseline", ""}, "--device-baseline was given an empty value (see --help)"},
  };
  for (const auto& row : rows) {
    const Parsed parsed = Parse(row.args);
    // An empty optional is not equal to 2, so a command line wrongly accepted fails here as well.
    // EXPECT lets the remaining rows run, and the message tells which row it was.
    EXPECT_EQ(parsed.status, 2) << row.message;
    // Compares the whole text, so a second line or a missing newline fails, not just different
    // words.
    EXPECT_EQ(parsed.err, std::string("cycle-monitor: ") + row.message + "\n");
  }
}

// Who and what for the reports, the boot limit, and the command line kept as given.
TEST(OptionsTest, ReadsTheNameMetaAndBootLimit) {
  const Parsed parsed = Parse({"--qemu", "a.img", "--name", "board 07", "--meta", "firmware=1.4 rc2", "--meta",
                               "ticket=LAB-381", "--meta", "empty=", "--meta", "url=http://x/?a=b", "--max-boot-time",
                               "42.5", "--on-hang", "true", "--recover-slow-boot"});
  ASSERT_FALSE(parsed.status) << parsed.err;
  EXPECT_EQ(parsed.options.name, "board 07");
  // The split is at the first '=': the value of url keeps the '=' inside it, and "empty=" is a
  // valid pair with an empty value, whereas "=1.4" with no key is refused.
  EXPECT_EQ(parsed.options.meta,
            (std::map<std::string, std::string>{
                {"firmware", "1.4 rc2"}, {"ticket", "LAB-381"}, {"empty", ""}, {"url", "http://x/?a=b"}}));
  // 42.5 has an exact binary form, so plain equality is sound here.
  EXPECT_EQ(parsed.options.max_boot_time, 42.5);
  // Accepted only because --max-boot-time and --on-hang are both present.
  EXPECT_TRUE(parsed.options.recover_slow_boot);
  EXPECT_EQ(parsed.options.command_line.front(), "cycle-monitor");
  // Eight options with a value make 16, the lone --recover-slow-boot makes 17, and the program
  // name makes 18.
  EXPECT_EQ(parsed.options.command_line.size(), 18u);
  EXPECT_EQ(parsed.options.command_line[2], "a.img");

  // A replay accepts a boot limit, though it refuses --cycles, --duration and --on-hang.
  const Parsed plain = Parse({"--replay", "log", "--max-boot-time", "30"});
  ASSERT_FALSE(plain.status) << plain.err;
  // Not given is kept apart from empty: an empty --name never gets this far, being a usage error.
  EXPECT_FALSE(plain.options.name.has_value());
  EXPECT_TRUE(plain.options.meta.empty());
  EXPECT_FALSE(plain.options.recover_slow_boot);
  EXPECT_EQ(ConsoleKindName(plain.options.console), "replay");

  // The inventory may carry a leading "dev=". All five classes are named, even usb with no
  // devices; a list of only blk and pci is refused.
  const Parsed devices = Parse({"--journal", "j.jnl", "--device-baseline",
                                "dev=blk:1/0000000A,pci:2/0000000B,usb:0/00000000,net:1/0000000C,gop:1/0000000D"});
  ASSERT_FALSE(devices.status) << devices.err;
  ASSERT_TRUE(devices.options.device_baseline.has_value());
  EXPECT_EQ(devices.options.device_baseline->size(), 5u);
  // Entries keep the order given, so index 3 is net, and its hash 0000000C is read as hexadecimal,
  // 12.
  EXPECT_EQ((*devices.options.device_baseline)[3].hash, 0xCu);
  EXPECT_FALSE(plain.options.device_baseline.has_value());

  // A LAVA job's log takes the name of its device and the limits a replay takes.
  const Parsed lava = Parse({"--lava-log", "job.yaml", "--name", "qemu-ovmf-01", "--hang-timeout", "300"});
  ASSERT_FALSE(lava.status) << lava.err;
  EXPECT_EQ(lava.options.console, ConsoleKind::kLavaLog);
  EXPECT_EQ(ConsoleKindName(lava.options.console), "lava-log");
  EXPECT_EQ(lava.options.console_argument, "job.yaml");
  EXPECT_EQ(lava.options.name, "qemu-ovmf-01");
  EXPECT_TRUE(lava.options.hang_timeout_given);
}

// The first two rows differ only in --baud. The speed alone could not tell a default from a
// request for 115200, so rfc2217 records that the far end's port is to be set. A serial line given
// a speed leaves it false.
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
  // The argument is also kept as typed, quotes included, beside the words split from it.
  EXPECT_EQ(exec.options.console_argument, "ipmitool -I lanplus -H 'bmc 2' -E sol activate");
}

TEST(OptionsTest, HelpAndVersionAreNotErrors) {
  const Parsed help = Parse({"--help"});
  // Zero is still a status: a caller must test whether one is present, not whether it is nonzero,
  // or it would go on to start a run after printing the help.
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--hang-timeout SECONDS"), std::string::npos);
  EXPECT_NE(help.out.find("Exit status:"), std::string::npos);
  EXPECT_NE(help.out.find("Examples:"), std::string::npos);
  for (const char* option : {"--name NAME", "--meta KEY=VALUE", "--max-boot-time SECONDS", "--recover-slow-boot"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(help.out.find("FLOAT"), std::string::npos);  // no type labels of the parser's
  EXPECT_EQ(help.out.find("UINT"), std::string::npos);
  const Parsed version = Parse({"--version"});
  EXPECT_EQ(version.status, 0);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. The version number after it is left open.
  EXPECT_EQ(version.out.rfind("cycle-monitor ", 0), 0u);
  EXPECT_TRUE(version.err.empty());
}

// Dollar signs, backticks and semicolons come through as ordinary characters. Pieces that touch
// join into one word: 'it', an escaped quote and 's' give it's. Inside double quotes a backslash
// is dropped before a quote or a dollar sign but kept before n, so that row ends in a backslash
// and an n, not a line break. An empty pair of quotes is one empty word, not none.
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
    // Fresh for each row, so no words left from the row before can affect the comparison.
    std::vector<std::string> words;
    std::string error;
    ASSERT_TRUE(SplitCommandLine(row.command, words, error)) << row.command;
    EXPECT_EQ(words, row.words) << row.command;
  }
  std::vector<std::string> words;
  std::string error;
  // A quote still open at the end fails the split; --exec and --on-hang report this as an
  // unterminated quote.
  EXPECT_FALSE(SplitCommandLine("a \"b", words, error));
  // The command is an a and one backslash, which has no character after it to escape.
  EXPECT_FALSE(SplitCommandLine("a\\", words, error));
}

}  // namespace
}  // namespace cycle_monitor
