// The cycle-monitor program as an operator runs it: replayed logs, a console
// served over TCP by a local fake machine, and setup errors.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/cycle_monitor/run_program.h"

namespace cycle_monitor_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The wording is what the monitor recognises as a prompt, with "second" in the singular for 5 as
// for 1. The checks below search for pieces of it.
std::string Prompt(int seconds) {
  return "Press ESC in " + std::to_string(seconds) + " second to terminal stress...\r\n";
}

// Clears the screen, homes the cursor and prints one firmware line. It ends in a line break, so a
// prompt sent after it starts a line of its own.
const std::string kBoot = "\x1b[2J\x1b[01;01HBdsDxe: starting Boot0001 \"UEFI Misc Device\"\r\n";

// A log in the monitor's own timestamped form: `lines` at the given times.
void WriteTimedLog(const std::string& path, const std::vector<std::pair<double, std::string>>& lines) {
  std::ofstream file(path, std::ios::binary);
  for (const auto& [time, text] : lines) {
    char prefix[32];
    // Seconds are right-aligned in ten columns with three decimals: 4.7 becomes "[     4.700] ".
    // The text brings its own line break, so each pair should hold a single line; a second line
    // inside it would have no timestamp.
    std::snprintf(prefix, sizeof prefix, "[%10.3f] ", time);
    file << prefix << text;
  }
}

void AddCountdown(std::vector<std::pair<double, std::string>>& lines, double at,
                  std::vector<int> prompts = {5, 4, 3, 2, 1}) {
  lines.push_back({at - 0.3, kBoot});
  // `at` is a copy, so counting it up here does not move the caller's time.
  for (int s : prompts) lines.push_back({at++, Prompt(s)});
}

// Four countdowns give three finished cycles, because a cycle is closed by the boot that follows
// it and the fourth has none. The second lacks prompt 3, which makes it an anomaly and not one of
// the two resets, and is enough for exit status 1.
TEST(CliReplayTest, TimedLogGivesBootTimesAndFindsTheAnomaly) {
  TempDir dir;
  std::vector<std::pair<double, std::string>> lines;
  AddCountdown(lines, 5);
  AddCountdown(lines, 15, {5, 4, 2, 1});
  AddCountdown(lines, 25);
  AddCountdown(lines, 35);
  WriteTimedLog(dir.path() + "/console.log", lines);
  const auto result = RunProgram({CYCLE_MONITOR, "--replay", dir.path() + "/console.log", "--csv",
                                  dir.path() + "/r.csv", "--log-dir", dir.path() + "/logs"},
                                 dir.path());
  EXPECT_EQ(result.exit_status, 1) << result.err;
  // The boot time fits the log's own times: cycle 1 shows prompt 1 at 9, its last second ends at
  // 10, and cycle 2 shows its first prompt at 15, so 15 - 10 = 5.000 s.
  EXPECT_NE(result.out.find("cycle 2: anomaly, boot 5.000 s, prompts 5 4 2 1 (missing prompt 3)"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("summary: 3 cycles, 2 resets, 0 stopped, 0 hangs, 1 anomalies"), std::string::npos);
  EXPECT_NE(result.out.find("cycle 4 was still running at the end"), std::string::npos);
  const std::string csv = ReadFile(dir.path() + "/r.csv");
  // The leading line break ties the match to the start of a row, so "2," cannot match in the
  // middle of another one.
  EXPECT_NE(csv.find("\n2,anomaly,5.000,5 4 2 1,missing prompt 3,"), std::string::npos) << csv;
  // The failed cycle's own log, replayable in its turn.
  const std::string cycle_log = ReadFile(dir.path() + "/logs/cycle-000002-anomaly.log");
  // Prompt 2 shows that the file holds the cycle's text. The absence of prompt 3 shows that
  // nothing of the neighbouring cycles got in, since they all have that prompt.
  EXPECT_NE(cycle_log.find("] Press ESC in 2 second"), std::string::npos);
  EXPECT_EQ(cycle_log.find("] Press ESC in 3 second"), std::string::npos);
}

// The first countdown's last prompt is at 9 and the next boot line at 499.7, a silence of about
// 490 s against a limit of 60. The second countdown runs into the end of the log, so only the hung
// cycle is in the report.
TEST(CliReplayTest, GapInATimedLogIsAHang) {
  TempDir dir;
  std::vector<std::pair<double, std::string>> lines;
  AddCountdown(lines, 5);
  AddCountdown(lines, 500);
  WriteTimedLog(dir.path() + "/console.log", lines);
  const auto result = RunProgram({CYCLE_MONITOR, "--replay", dir.path() + "/console.log", "--hang-timeout", "60",
                                  "--json", dir.path() + "/r.json"},
                                 dir.path());
  EXPECT_EQ(result.exit_status, 1);
  const json report = json::parse(ReadFile(dir.path() + "/r.json"));
  ASSERT_EQ(report["cycles"].size(), 1u);
  EXPECT_EQ(report["cycles"][0]["outcome"], "hang");
  EXPECT_EQ(report["cycles"][0]["reason"], "no prompt and no sign of a reset within 60 s after the countdown");
  // Even without --log-dir the hung cycle's console is kept, in the current directory.
  EXPECT_NE(result.out.find("console log of cycle 1 saved in ./cycle-monitor-cycle-000001-hang.log"), std::string::npos)
      << result.out;
  // RunProgram starts the monitor in the test's directory, so the "./" of the message is that
  // directory.
  EXPECT_NE(ReadFile(dir.path() + "/cycle-monitor-cycle-000001-hang.log").find("] Press ESC in 1 second"),
            std::string::npos);
}

// The lines carry no timestamps, so even the second cycle, which has a complete boot before it,
// gets a null boot time. Of three countdowns two are closed by a following boot, and since neither
// is at fault the run passes.
TEST(CliReplayTest, PlainCaptureIsCountedWithoutTimes) {
  TempDir dir;
  std::string capture;
  for (int cycle = 0; cycle < 3; ++cycle) {
    capture += kBoot;
    for (int s = 5; s >= 1; --s) capture += Prompt(s);
  }
  // The stream is a temporary and is closed at the end of this statement, so the whole capture is
  // on disk before the monitor opens it.
  std::ofstream(dir.path() + "/capture.txt", std::ios::binary) << capture;
  const auto result = RunProgram(
      {CYCLE_MONITOR, "--replay", dir.path() + "/capture.txt", "--json", dir.path() + "/r.json"}, dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_NE(result.out.find("the log has no times"), std::string::npos);
  const json report = json::parse(ReadFile(dir.path() + "/r.json"));
  ASSERT_EQ(report["cycles"].size(), 2u);
  EXPECT_TRUE(report["cycles"][1]["boot_time_s"].is_null());
  EXPECT_EQ(report["summary"]["passed"], true);
}

TEST(CliSetupTest, SetupErrorsExitTwoWithOneLine) {
  TempDir dir;
  // The image has to exist and be readable, so that its row gets past "cannot read the disk image"
  // and reaches the check for size zero.
  const std::string empty = dir.path() + "/empty.img";
  std::ofstream(empty).close();
  // Each row is meant to fail for one reason, so its other arguments must be acceptable.
  // /etc/hostname serves as a file that exists and can be read. /dev/full can be opened but fails
  // on writing, which tests the error that shows only when a report is written. With the log
  // directory set to the replayed log's own directory, the monitor's console.log would be its
  // input.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } rows[] = {
      {{"--replay", dir.path() + "/missing.log"}, "cannot read the log"},
      {{"--qemu", dir.path() + "/missing.img"}, "cannot read the disk image"},
      {{"--qemu", empty}, "it is empty"},
      {{"--qemu", "/etc/hostname", "--qemu-binary", dir.path() + "/no-qemu"}, "QEMU is not installed"},
      {{"--qemu", "/etc/hostname", "--ovmf-code", dir.path() + "/none.fd", "--ovmf-vars", dir.path() + "/none.fd"},
       "cannot read the firmware file"},
      {{"--serial", dir.path() + "/ttyNothing"}, "cannot open the serial port"},
      {{"--tcp", "127.0.0.1:1"}, "cannot connect to 127.0.0.1:1"},
      {{"--replay", "/etc/hostname", "--json", dir.path() + "/no/dir/r.json"}, "cannot write"},
      {{"--qemu"}, "--qemu"},
      {{"--replay", dir.path() + "/console.log", "--log-dir", dir.path()}, "refusing to overwrite"},
      {{"--replay", dir.path() + "/console.log", "--html", dir.path() + "/console.log"}, "refusing to overwrite"},
      {{"--replay", "/etc/hostname", "--json", "/dev/full"}, "cannot write /dev/full"},
      {{"--replay", "/etc/hostname", "--html", "/dev/full"}, "cannot write /dev/full"},
  };
  // The rows hold only paths, so the file can be made after the table, but it must be there before
  // the loop for the rows that replay it.
  std::ofstream(dir.path() + "/console.log") << "[     1.000] Press ESC in 5 second to terminal stress...\r\n";
  for (const auto& row : rows) {
    std::vector<std::string> args = {CYCLE_MONITOR};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const auto result = RunProgram(args, dir.path());
    // The row's message is attached to the failures below, which would otherwise not tell which
    // row they belong to.
    SCOPED_TRACE(row.message);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err.rfind("cycle-monitor: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  }
  // The "refusing to overwrite" rows name this file as an output. Finding the prompt in it shows
  // that it was not truncated before the refusal.
  EXPECT_NE(ReadFile(dir.path() + "/console.log").find("Press ESC"), std::string::npos);  // still there
}

// Works in two steps: a replay writes the JSON report and the cycle logs, then the report command
// builds the page from these files alone. Of the three countdowns, two become finished cycles and
// one of those is the anomaly.
TEST(CliReportCommandTest, MakesThePageFromAJsonReport) {
  TempDir dir;
  std::vector<std::pair<double, std::string>> lines;
  AddCountdown(lines, 5);
  AddCountdown(lines, 15, {5, 4, 2, 1});
  AddCountdown(lines, 25);
  WriteTimedLog(dir.path() + "/console.log", lines);
  // The result is dropped because a replay with an anomaly does not exit with 0; what counts here
  // is the files it leaves.
  RunProgram({CYCLE_MONITOR, "--replay", dir.path() + "/console.log", "--json", dir.path() + "/run.json", "--log-dir",
              dir.path() + "/logs"},
             dir.path());
  const auto result = RunProgram({CYCLE_MONITOR, "report", dir.path() + "/run.json", "--html", dir.path() + "/r.html",
                                  "--log-dir", dir.path() + "/logs"},
                                 dir.path());
  // The command's status tells whether the page was made, not how the run went: it is 0 here
  // although the page says FAILED.
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "wrote " + dir.path() + "/r.html: 2 cycles, 1 failed, run FAILED\n");
  const std::string page = ReadFile(dir.path() + "/r.html");
  // The log block follows directly on the reason in the same row, so this also checks that the
  // cycle's log was found in --log-dir and put into the page.
  EXPECT_NE(page.find("<td>missing prompt 3</td><td><pre class=\"log\">"), std::string::npos);
  EXPECT_NE(page.find("<h1 id=\"verdict\">FAILED</h1>"), std::string::npos);
}

TEST(CliReportCommandTest, BadInputExitsTwoWithOneLineAndWritesOverNothing) {
  TempDir dir;
  const std::string report = dir.path() + "/run.json";
  // A complete report with no cycles, so the rows that use it are refused for their other
  // arguments and not for its content.
  std::ofstream(report) << R"({"tool":"cycle-monitor","source":"s","cycles":[],"summary":{"passed":true}})";
  // Cut off inside the first cycle: it begins like a real report, but the parser meets the end of
  // the text too early.
  std::ofstream(dir.path() + "/broken.json") << R"({"tool":"cycle-monitor","cycles":[{"cycle":1,)";
  // An input is more than the report itself: the second row aims the page at a log inside
  // --log-dir, which the command would read. The last row leaves out --html, and its message need
  // only name the option.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } rows[] = {
      {{report, "--html", report}, "refusing to overwrite an input"},
      {{report, "--html", dir.path() + "/logs/cycle-000001-hang.log", "--log-dir", dir.path() + "/logs"},
       "refusing to overwrite an input"},
      {{dir.path() + "/missing.json", "--html", dir.path() + "/r.html"}, "cannot read"},
      {{dir.path() + "/broken.json", "--html", dir.path() + "/r.html"}, "not valid JSON"},
      {{"/etc/hostname", "--html", dir.path() + "/r.html"}, "not valid JSON"},
      {{report, "--html", dir.path() + "/r.html", "--log-dir", dir.path() + "/none"}, "does not exist"},
      {{report, "--html", "/dev/full"}, "cannot write /dev/full"},
      {{report}, "--html"},
  };
  // Made before the loop, so the row that points at this directory fails for the overwrite and not
  // for a missing directory.
  fs::create_directories(dir.path() + "/logs");
  std::ofstream(dir.path() + "/logs/cycle-000001-hang.log") << "kept\n";
  for (const auto& row : rows) {
    std::vector<std::string> args = {CYCLE_MONITOR, "report"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const auto result = RunProgram(args, dir.path());
    SCOPED_TRACE(row.message);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err.rfind("cycle-monitor report: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  }
  EXPECT_EQ(ReadFile(report).rfind(R"({"tool")", 0), 0u);  // inputs untouched
  EXPECT_EQ(ReadFile(dir.path() + "/logs/cycle-000001-hang.log"), "kept\n");
  // Several rows name r.html as a valid target, so one check after the loop covers them all: a
  // refused command leaves no page behind, not even an empty one.
  EXPECT_FALSE(fs::exists(dir.path() + "/r.html"));
}

// A machine on a TCP console: plays boots and countdowns, stops counting
// down when it receives ESC, and records every byte it was sent.
class FakeConsoleServer {
 public:
  FakeConsoleServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in `address` is still 0, so the system picks a free one and getsockname reads it
    // back below. Tests running side by side therefore do not compete for a fixed port.
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Listening starts in the constructor, so the monitor can connect before the thread reaches
    // accept; the connection waits in the queue.
    listen(listener_, 1);
    socklen_t size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  // A machine on a serial line: the master side of a pseudo-terminal.
  explicit FakeConsoleServer(int pty_master) : client_(pty_master) {}
  ~FakeConsoleServer() {
    // The thread uses the descriptors and members of this object, so it must have ended before
    // they are closed.
    if (thread_.joinable()) thread_.join();
    if (client_ >= 0) close(client_);
    if (listener_ >= 0) close(listener_);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Each boot: firmware output, then a countdown unless ESC arrived. `wait_for`
  // (if set) must exist before the boot at that index starts: the recovery.
  void Serve(int boots, int quiet_before_boot, std::string wait_for) {
    // Serve returns at once while the thread runs on, so the arguments are copied in. The members
    // are reached through `this`, and the join in the destructor keeps the object alive long
    // enough.
    thread_ = std::thread([=, this] {
      // With a pseudo-terminal there is no listener and client_ is already set, so the accept is
      // skipped.
      if (listener_ >= 0) client_ = accept(listener_, nullptr, nullptr);
      for (int boot = 0; boot < boots && !stopped_; ++boot) {
        // An index of -1 matches no boot, so the machine does not go quiet. Otherwise the silence
        // lasts until the file appears, at most 300 x 0.05 = 15 s.
        if (boot == quiet_before_boot) {
          // Goes silent: a hang, until the recovery command has run.
          for (int i = 0; i < 300 && !std::filesystem::exists(wait_for); ++i) Sleep(0.05);
        }
        Send(kBoot);
        Sleep(0.2);
        // Prompts come 0.1 s apart, not a second, so a countdown takes half a second. stopped_ is
        // tested before each one because Sleep may have read an ESC meanwhile.
        for (int s = 5; s >= 1 && !stopped_; --s) {
          Send(Prompt(s));
          Sleep(0.1);
        }
        // Together with the 0.1 s after prompt 1 and the 0.2 s after the boot text, the next
        // countdown begins 1.3 s after the last prompt. Less that prompt's own second, this leaves
        // the boot time of about 0.3 s that the TCP test expects between 0.1 and 1.0.
        if (!stopped_) Sleep(1.0);  // the last second, then the reset
      }
      if (stopped_) Send("BdsDxe: loading Boot0000 \"UiApp\"\r\n");
      // Stay connected, quiet, until the monitor hangs up.
      for (int i = 0; i < 400 && Receive(0.05); ++i) {
      }
    });
  }
  std::string received() const { return received_; }

 private:
  // The `!` is there because GCC warns about an ignored write result even when it is cast to void.
  void Send(const std::string& text) { (void)!write(client_, text.data(), text.size()); }
  // Waits up to `seconds` for input; false once the monitor hung up.
  bool Receive(double seconds) {
    pollfd poll_fd{client_, POLLIN, 0};
    // Silence counts as still connected, so a timeout returns true; only a failed or empty read
    // below means a hang-up.
    if (poll(&poll_fd, 1, static_cast<int>(seconds * 1000)) <= 0) return true;
    char buffer[64];
    const ssize_t got = read(client_, buffer, sizeof buffer);
    if (got <= 0) return false;
    received_.append(buffer, static_cast<std::size_t>(got));
    // Searches all that was received so far, and stopped_ is not reset, so a single ESC ends the
    // countdowns for good.
    if (received_.find('\x1b') != std::string::npos) stopped_ = true;
    return true;
  }
  // Pauses by listening, so an ESC is noticed during the wait and not after it. Receive returns as
  // soon as input arrives, hence the loop until the full time is over.
  void Sleep(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      Receive(std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count());
    }
  }

  int listener_ = -1;
  // Set by accept in the thread, or by the constructor that takes a pseudo-terminal. In both cases
  // this object owns it and closes it.
  int client_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string received_;
  std::atomic<bool> stopped_{false};
};

// Two cycles are asked for and three reported: the monitor types ESC in the countdown after the
// second, and that one is listed as stopped.
TEST(CliTcpTest, CountsCyclesAndStopsWithEsc) {
  TempDir dir;
  FakeConsoleServer server;
  server.Serve(10, -1, "");
  // On a busy host the monitor may first see a countdown at its last prompt;
  // the stop is then confirmed by a hang timeout's worth of quiet: keep it short.
  const auto result =
      RunProgram({CYCLE_MONITOR, "--tcp", server.Address(), "--cycles", "2", "--stop-timeout", "1.5", "--hang-timeout",
                  "5", "--json", dir.path() + "/r.json", "--junit", dir.path() + "/r.xml"},
                 dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  const json report = json::parse(ReadFile(dir.path() + "/r.json"));
  ASSERT_EQ(report["cycles"].size(), 3u) << report.dump();
  EXPECT_EQ(report["cycles"][0]["outcome"], "reset");
  EXPECT_TRUE(report["cycles"][0]["boot_time_s"].is_null());  // its boot began before we listened
  EXPECT_EQ(report["cycles"][1]["outcome"], "reset");
  // The fake machine boots 0.3 s after its countdown's last second.
  EXPECT_GT(report["cycles"][1]["boot_time_s"].get<double>(), 0.1);
  EXPECT_LT(report["cycles"][1]["boot_time_s"].get<double>(), 1.0);
  EXPECT_EQ(report["cycles"][2]["outcome"], "stopped");
  EXPECT_EQ(report["summary"]["stop"]["confirmed"], true);
  EXPECT_NE(ReadFile(dir.path() + "/r.xml").find("tests=\"4\" failures=\"0\""), std::string::npos);
  // Nothing but ESC was typed, and it was typed on cycle 3's prompts only.
  EXPECT_FALSE(server.received().empty());
  // An empty string would pass this check too, which is why the one before it asks for at least
  // one byte.
  EXPECT_EQ(server.received().find_first_not_of('\x1b'), std::string::npos);
}

TEST(CliSerialTest, CountsCyclesOnASerialLineAndStopsWithEsc) {
  TempDir dir;
  // O_NOCTTY keeps the new terminal from becoming the test process's controlling terminal. The
  // slave side can be opened only after grantpt and unlockpt.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // ptsname returns a static buffer, so the name is copied into a string at once.
  const std::string device = ptsname(master);
  // A real serial line does not echo: make the terminal raw before the
  // machine starts talking (the monitor sets it up again when it opens it).
  const int slave = open(device.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  // With echo left on, the prompts would come back to the master as input, and the check that the
  // machine received nothing but ESC would fail.
  tcsetattr(slave, TCSANOW, &raw);
  // The machine takes over `master` and closes it in its destructor, so the test must not close it
  // as well.
  FakeConsoleServer machine(master);
  machine.Serve(10, -1, "");
  const auto result = RunProgram({CYCLE_MONITOR, "--serial", device, "--baud", "115200", "--cycles", "1",
                                  "--stop-timeout", "1.5", "--hang-timeout", "5", "--csv", dir.path() + "/r.csv"},
                                 dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  const std::string csv = ReadFile(dir.path() + "/r.csv");
  // The empty third field is the boot time: the first cycle's boot was not seen from its start.
  // The empty field after the prompts is the reason.
  EXPECT_NE(csv.find("\n1,reset,,5 4 3 2 1,,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\n2,stopped,"), std::string::npos) << csv;
  EXPECT_FALSE(machine.received().empty());
  EXPECT_EQ(machine.received().find_first_not_of('\x1b'), std::string::npos);
  // Kept open until now so that the master does not read a hang-up before the monitor has opened
  // the device. Closing it here, before the machine is destroyed, lets its thread see the line go
  // and finish without waiting out its 20 s.
  close(slave);
}

TEST(CliTcpTest, HangRunsTheRecoveryCommandWithoutAShellAndKeepsCounting) {
  TempDir dir;
  // The space and the semicolon are the test: a shell or a plain split at spaces would make
  // something other than this one file. Only the quotes in the --on-hang text hold the name
  // together.
  const std::string marker = dir.path() + "/power cycled; rm -rf x";
  FakeConsoleServer server;
  // The machine falls silent before its second boot until the marker exists. The silence is the
  // hang, the monitor's `touch` creates the marker, and the machine boots again.
  server.Serve(10, 1, marker);
  const auto result = RunProgram(
      {CYCLE_MONITOR, "--tcp", server.Address(), "--cycles", "2", "--hang-timeout", "1", "--stop-timeout", "1.5",
       "--on-hang", "touch '" + marker + "'", "--json", dir.path() + "/r.json", "--log-dir", dir.path() + "/logs"},
      dir.path());
  EXPECT_EQ(result.exit_status, 1) << result.out << result.err;  // a hang fails the run
  EXPECT_TRUE(std::filesystem::exists(marker));                  // one file, its name taken literally
  EXPECT_NE(result.out.find("recovery command exited with status 0"), std::string::npos) << result.out;
  const json report = json::parse(ReadFile(dir.path() + "/r.json"));
  ASSERT_EQ(report["cycles"].size(), 3u) << report.dump();
  EXPECT_EQ(report["cycles"][0]["outcome"], "hang");
  // The hang counts towards --cycles 2, so one reset after it completes the number and the third
  // countdown is the one stopped with ESC.
  EXPECT_EQ(report["cycles"][1]["outcome"], "reset");
  EXPECT_EQ(report["cycles"][2]["outcome"], "stopped");
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/logs/cycle-000001-hang.log"));
  EXPECT_NE(ReadFile(dir.path() + "/logs/console.log").find("] Press ESC in 5 second"), std::string::npos);
}

}  // namespace
}  // namespace cycle_monitor_test
