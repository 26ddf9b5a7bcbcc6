// cycle-monitor --telnet against a small telnet server on loopback: the
// options it answers, the protocol taken out of the console text (a 0xFF
// doubled, a NOP amid a prompt, a subnegotiation), and RFC 2217's port
// settings as the server receives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/countdown_contract.h"
#include "tests/countdown_prompt.h"
#include "tests/cycle_monitor/cli/fake_console_server.h"
#include "tests/cycle_monitor/cli/run_program.h"

namespace cycle_monitor_test {
namespace {

using nlohmann::json;

bool Has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

struct TelnetRun {
  std::string address;
  ProgramResult result;
  std::vector<std::string> commands;
  std::vector<std::string> subnegotiations;
  std::string received;
};

TelnetRun RunAgainst(FakeConsoleServer::Telnet telnet, std::vector<std::string> extra, const TempDir& dir) {
  FakeConsoleServer server(telnet);
  server.Serve(10, -1, "");
  std::vector<std::string> args = {CYCLE_MONITOR,    "--telnet", server.Address(), "--cycles", "1",
                                   "--stop-timeout", "1.5",      "--hang-timeout", "5"};
  args.insert(args.end(), extra.begin(), extra.end());
  TelnetRun run;
  run.address = server.Address();
  run.result = RunProgram(args, dir.path());
  server.Join();
  run.commands = server.commands();
  run.subnegotiations = server.subnegotiations();
  run.received = server.received();
  return run;
}

TEST(CliTelnetTest, NegotiatesStripsTheProtocolAndStopsWithEsc) {
  TempDir dir;
  const TelnetRun run = RunAgainst({}, {"--json", dir.path() + "/r.json", "--log-dir", dir.path() + "/logs"}, dir);
  EXPECT_EQ(run.result.exit_status, 0) << run.result.out << run.result.err;
  const json report = json::parse(ReadFile(dir.path() + "/r.json"));
  EXPECT_EQ(report["source"], "telnet " + run.address);
  ASSERT_EQ(report["cycles"].size(), 2u) << report.dump();
  // A NOP in the middle of every prompt did not break one of them.
  EXPECT_EQ(report["cycles"][0]["prompts"], json::parse("[5,4,3,2,1]"));
  EXPECT_EQ(report["cycles"][1]["outcome"], "stopped");
  EXPECT_EQ(report["summary"]["stop"]["confirmed"], true);

  // Binary and no go-ahead asked for; the server's echo accepted; the
  // terminal type it asked for refused; no RFC 2217 without --baud.
  for (const char* command : {"WILL 0", "DO 0", "WILL 3", "DO 3", "DO 1", "WONT 24"}) {
    EXPECT_TRUE(Has(run.commands, command)) << command;
  }
  EXPECT_FALSE(Has(run.commands, "WILL 44"));
  EXPECT_TRUE(run.subnegotiations.empty());
  // Nothing but ESC was typed as console data.
  EXPECT_FALSE(run.received.empty());
  EXPECT_EQ(run.received.find_first_not_of(countdown::kEscByte), std::string::npos);

  // The console log holds the text without the protocol: the doubled 0xFF
  // is one byte again, and no IAC sequence is left.
  const std::string log = ReadFile(dir.path() + "/logs/console.log");
  EXPECT_NE(log.find("\"UEFI Misc Device\" \xff\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("\xff\xff"), std::string::npos);
  EXPECT_EQ(log.find("\xff\xf1"), std::string::npos);  // IAC NOP
  EXPECT_EQ(log.find("\xff\xfa"), std::string::npos);  // IAC SB
  EXPECT_NE(log.find(countdown_test::PromptText(3)), std::string::npos);
}

TEST(CliTelnetTest, BaudSetsThePortThroughRfc2217) {
  TempDir dir;
  const TelnetRun run = RunAgainst({ComPort::kAccept}, {"--baud", "9600", "--json", dir.path() + "/r.json"}, dir);
  EXPECT_EQ(run.result.exit_status, 0) << run.result.out << run.result.err;
  EXPECT_TRUE(Has(run.commands, "WILL 44"));
  // SET-BAUDRATE 9600 (4 bytes, network order), SET-DATASIZE 8,
  // SET-PARITY none, SET-STOPSIZE 1: in that order.
  const std::vector<std::string> settings = {"44:0100002580", "44:0208", "44:0301", "44:0401"};
  EXPECT_EQ(run.subnegotiations, settings);
  const json report = json::parse(ReadFile(dir.path() + "/r.json"));
  EXPECT_NE(report["source"].get<std::string>().find(" 9600 8N1 (RFC 2217)"), std::string::npos);
  EXPECT_EQ(report["summary"]["stop"]["confirmed"], true);
}

TEST(CliTelnetTest, PortThatCannotBeSetIsASetupError) {
  const struct {
    ComPort com_port;
    const char* baud;
    const char* message;
  } rows[] = {
      {ComPort::kRefuse, "115200", "refused RFC 2217 (COM-PORT-OPTION)"},
      {ComPort::kWrongBaud, "115200", "set the port to 9600 baud, not 115200 8N1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    TempDir dir;
    const TelnetRun run = RunAgainst({row.com_port}, {"--baud", row.baud, "--json", dir.path() + "/r.json"}, dir);
    EXPECT_EQ(run.result.exit_status, 2);
    EXPECT_EQ(run.result.err.rfind("cycle-monitor: ", 0), 0u) << run.result.err;
    EXPECT_NE(run.result.err.find(row.message), std::string::npos) << run.result.err;
    EXPECT_EQ(run.result.err.find('\n'), run.result.err.size() - 1) << run.result.err;
    EXPECT_TRUE(run.received.empty());  // nothing typed on a port set wrong
  }
}

// Servers that do not play fair end the console at once with a line that
// says why, long before any timeout, and the monitor's memory stays bounded
// meanwhile: one floods text and never sets the port (the text read while
// the port is set up is held), one asks for options and never reads the
// answers (they wait to be written).
TEST(CliTelnetTest, AServerThatFloodsWithoutSettingThePortIsRefused) {
  TempDir dir;
  FakeConsoleServer server(FakeConsoleServer::Telnet{});
  server.ServeHostile(Hostile::kFloodsWithoutSettingThePort);
  const auto result = RunProgram(
      {CYCLE_MONITOR, "--telnet", server.Address(), "--baud", "115200", "--json", dir.path() + "/r.json"}, dir.path());
  server.Join();
  EXPECT_EQ(result.exit_status, 2) << result.out << result.err;
  EXPECT_EQ(result.err.rfind("cycle-monitor: the console server at " + server.Address() + " sent ", 0), 0u)
      << result.err;
  EXPECT_NE(result.err.find("console output without setting the port"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  EXPECT_LT(result.seconds, 8) << "ended by the port's 10 s wait, not by the flood";
}

TEST(CliTelnetTest, AServerThatDoesNotReadEndsTheConsole) {
  TempDir dir;
  FakeConsoleServer server(FakeConsoleServer::Telnet{});
  server.ServeHostile(Hostile::kAsksWithoutReading);
  const auto result = RunProgram(
      {CYCLE_MONITOR, "--telnet", server.Address(), "--hang-timeout", "20", "--json", dir.path() + "/r.json"},
      dir.path());
  server.Join();
  EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
  const json report = json::parse(ReadFile(dir.path() + "/r.json"));
  const std::string end = report["summary"]["end"];
  EXPECT_EQ(end.rfind("telnet " + server.Address() + " does not read what is sent to it", 0), 0u) << end;
  EXPECT_EQ(report["summary"]["passed"], false);
  EXPECT_NE(result.out.find("end: " + end + " (FAILED)"), std::string::npos) << result.out;
  EXPECT_LT(result.seconds, 15) << "ended by the hang timeout, not by the full queue";
}

}  // namespace
}  // namespace cycle_monitor_test
