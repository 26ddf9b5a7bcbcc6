// The command line of cycle-monitor.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/journal/journal_reader.h"

namespace cycle_monitor {

// Where the console comes from. Each kind is a row of the table in
// options.cpp, in this order (held there at compile time): its option, help
// and argument.
enum class ConsoleKind { kQemu, kSerial, kTcp, kTelnet, kExec, kReplay, kLavaLog, kJournal };
inline constexpr ConsoleKind kLastConsoleKind = ConsoleKind::kJournal;
// "qemu", "serial", "tcp", "telnet", "exec", "replay", "lava-log": the option's name, as the reports give it.
std::string_view ConsoleKindName(ConsoleKind kind);
// "--qemu", ..., "--lava-log": the option that chooses it.
std::string_view ConsoleOption(ConsoleKind kind);
// A console server reached over the network (--tcp, --telnet): one that
// drops may come back, so --reconnect applies.
bool IsNetworkConsole(ConsoleKind kind);
// A record read back (--replay, --lava-log, --journal), not a machine: nothing
// is typed anywhere, and the run takes its times from the record.
inline bool IsRecord(ConsoleKind kind) {
  return kind == ConsoleKind::kReplay || kind == ConsoleKind::kLavaLog || kind == ConsoleKind::kJournal;
}

struct Options {
  ConsoleKind console = ConsoleKind::kReplay;
  // What the console's option was given: the image, the device, the address
  // (HOST:PORT), the command (as given, for the reports) or the file (a
  // replay, a LAVA job's log, a machine's journal: the file, its folder or a
  // disk image).
  std::string console_argument;
  std::vector<std::string> exec_argv;  // --exec: the command's words
  std::string lava_job;                // --lava-job: the LAVA job's definition, beside --lava-log

  unsigned baud = 115200;
  bool rfc2217 = false;  // --telnet with --baud: set the serial port behind the server
  std::optional<std::uint64_t> cycles;
  std::optional<double> duration;
  double hang_timeout = 120;
  double stop_timeout = 10;
  // Given on the command line: a replay then uses them, not the log's.
  bool hang_timeout_given = false;
  bool stop_timeout_given = false;
  std::vector<std::string> on_hang;     // argv of the recovery command
  std::optional<double> max_boot_time;  // a longer boot fails its cycle (slow-boot)
  bool recover_slow_boot = false;       // a slow boot goes to the recovery command too
  // --device-baseline: every cycle's devices are held to this, not to the first cycle's.
  std::optional<journal::DeviceInventory> device_baseline;

  // Who and what, for the reports: the board or place, and KEY=VALUE pairs.
  std::optional<std::string> name;
  std::map<std::string, std::string> meta;
  std::vector<std::string> command_line;  // argv, as given

  std::string log_dir;
  // --reconnect: a network console away (down at the start, or dropped) is
  // tried again for up to this many seconds before the run is lost.
  std::optional<double> reconnect;
  std::string last_link;  // --last-link: a symbolic link pointed at log_dir once the run has begun
  std::string json;
  std::string csv;
  std::string junit;
  std::string html;

  std::string qemu_binary = "qemu-system-x86_64";
  bool secure_boot = false;  // the Secure Boot firmware with the package's test keys
  std::string ovmf_code;     // empty: the packaged firmware
  std::string ovmf_vars;
};

// Parses the command line. Returns an exit status when the program should end
// at once (help: 0; a usage error, printed as one line on `err`: 2).
std::optional<int> ParseOptions(int argc, const char* const* argv, Options& options, std::ostream& out,
                                std::ostream& err);

// Splits a command into words the way a POSIX shell quotes, and nothing
// more: blanks separate words, '...' is literal, "..." keeps blanks and
// honours \" \\ \$ \`, a backslash outside quotes escapes the next character.
// No expansion of any kind. False and `error` for an unterminated quote.
bool SplitCommandLine(std::string_view command, std::vector<std::string>& words, std::string& error);

}  // namespace cycle_monitor
