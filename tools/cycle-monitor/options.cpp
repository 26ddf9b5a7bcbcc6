/*
 * Turns argv into a filled Options, or an exit status with a message. ParseOptions registers the
 * console options from one table and the others by hand, lets CLI11 parse them, then runs
 * ReadTexts for single values and CheckCombination for how they fit together. Numbers and commands
 * first land as text in OptionTexts, so that their messages are written here and an option that
 * was given can be told from a default. The first problem found ends the work. The same console
 * table also answers the name, option and network questions for the rest of the program.
 */
#include "tools/cycle-monitor/options.h"

#include <cmath>
#include <cstdlib>
#include <iterator>

#include <CLI/CLI.hpp>

#include "tools/command_line/example_places.h"
#include "tools/command_line/host_port.h"
#include "tools/command_line/program_command_line.h"
#include "tools/cycle-monitor/evidence/time_text.h"
#include "tools/cycle-monitor/option_numbers.h"
#include "tools/cycle-monitor/tracking/cycle_tracker.h"
#include "tools/cycle-monitor/tracking/device_check.h"
#include "tools/process/child_process.h"

namespace cycle_monitor {

// One pass over the characters, with the open quote as the state. Quotes join what they touch
// instead of ending a word, so a 'b c'd gives two words, "a" and "b cd". On failure `words` keeps
// those finished before the error, so a caller must look at the result first.
bool SplitCommandLine(std::string_view command, std::vector<std::string>& words, std::string& error) {
  words.clear();
  std::string word;
  // Kept apart from word.empty() so that a quoted empty argument survives: '' sets it without
  // adding a character, and the next blank then stores an empty word. Several blanks in a row
  // store nothing, as it is false between words.
  bool in_word = false;
  enum class Quote { kNone, kSingle, kDouble } quote = Quote::kNone;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    switch (quote) {
      case Quote::kSingle:
        if (c == '\'') {
          quote = Quote::kNone;
        } else {
          word += c;
        }
        // Goes to the next character, past the blank handling below, which is why a space inside
        // quotes does not split the word.
        continue;
      case Quote::kDouble:
        if (c == '"') {
          quote = Quote::kNone;
        } else if (c == '\\' && i + 1 < command.size() &&
                   std::string_view("\"\\$`").find(command[i + 1]) != std::string_view::npos) {
          // Drops the backslash and steps over the character it escapes, so an escaped quote does
          // not close the quoting. Before other characters the backslash is kept by the branch
          // below: "a\d" in double quotes stays a, backslash, d.
          word += command[++i];
        } else {
          word += c;
        }
        continue;
      case Quote::kNone: break;
    }
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(std::move(word));
      // The word may just have been moved from, which leaves its content unspecified; clearing it
      // gives the next word a known start.
      word.clear();
      in_word = false;
    } else if (c == '\'') {
      quote = Quote::kSingle;
      in_word = true;
    } else if (c == '"') {
      quote = Quote::kDouble;
      in_word = true;
    } else if (c == '\\') {
      // Checked before the ++i below, which would otherwise read past the end of the command.
      if (i + 1 == command.size()) {
        error = "the command ends with a lone backslash";
        return false;
      }
      word += command[++i];
      in_word = true;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (quote != Quote::kNone) {
    error = "the command has an unterminated quote";
    return false;
  }
  // The last word has no blank after it to store it, so it is stored here.
  if (in_word) words.push_back(std::move(word));
  return true;
}

namespace {

// The console kinds, written once: the enum's order, each one's option (its
// name without the dashes is the kind's name in the reports), its
// argument's kind (HOST:PORT is checked as an address) and its help. The
// rest is derived from here.
struct ConsoleChoice {
  ConsoleKind kind;
  const char* option;
  const char* type_name;
  const char* help;
  bool network = false;  // a console server: --reconnect applies
};

constexpr ConsoleChoice kConsoleChoices[] = {
    {ConsoleKind::kQemu, "--qemu", "IMAGE", "Boot this disk image in QEMU on OVMF"},
    {ConsoleKind::kSerial, "--serial", "DEVICE", "A machine on this serial port"},
    {ConsoleKind::kTcp, "--tcp", "HOST:PORT", "A serial console served over TCP, raw", true},
    {ConsoleKind::kTelnet, "--telnet", "HOST:PORT",
     "A serial console served over telnet; with --baud the port is also set to that speed, 8N1, "
     "through RFC 2217 (ser2net, labgrid's network serial ports)",
     true},
    {ConsoleKind::kExec, "--exec", "COMMAND",
     "The console is this program's standard input and output (run directly, no shell), "
     "e.g. \"ipmitool -I lanplus -H bmc -U ops -E sol activate\"; its exit ends the console"},
    {ConsoleKind::kReplay, "--replay", "FILE", "Analyse a captured console log"},
    {ConsoleKind::kLavaLog, "--lava-log", "FILE",
     "Analyse a LAVA job's log (YAML, as `lavacli jobs logs --raw` and lava-run give it; "
     "'-': standard input): "
     "the console's lines at the times LAVA logged them, the first boot timed from the "
     "job's power-on"},
    {ConsoleKind::kJournal, "--journal", "FILE|IMAGE|DIR",
     "Analyse a machine's own record of its cycles: a cycle journal (reboot-stress.jnl), a boot volume "
     "mounted here (its EFI/BOOT), or a disk image; a boot that never reached its reset mark is an "
     "unexpected reset, a torn record fails the run"},
};

// A row for every kind, in the enum's order: a row is found by its kind.
constexpr bool EveryKindInOrder() {
  // The last kind's value is one less than the number of kinds: kJournal is 7, so eight rows are
  // wanted. The size is compared first, and the loop then has to check the order alone.
  if (std::size(kConsoleChoices) != static_cast<std::size_t>(kLastConsoleKind) + 1) return false;
  for (std::size_t i = 0; i < std::size(kConsoleChoices); ++i) {
    if (kConsoleChoices[i].kind != static_cast<ConsoleKind>(i)) return false;
  }
  return true;
}
static_assert(EveryKindInOrder(), "kConsoleChoices: one row per ConsoleKind, in the enum's order");

// Indexes without a bounds check. That holds because the assertion above ties row i to the kind
// with value i; a kind added to the enum must become kLastConsoleKind if it is last, and get its
// row at the same place.
const ConsoleChoice& ChoiceOf(ConsoleKind kind) { return kConsoleChoices[static_cast<std::size_t>(kind)]; }

// "give exactly one of --qemu, --serial, ... or --lava-log"
std::string ConsoleChoiceMessage() {
  std::string message = "give exactly one of ";
  const std::size_t count = std::size(kConsoleChoices);
  for (std::size_t i = 0; i < count; ++i) {
    // The separator goes in front of an entry, so the first has none and the last gets " or ".
    // With eight rows, i = 7 is the one where i + 1 equals the count.
    if (i > 0) message += i + 1 == count ? " or " : ", ";
    message += kConsoleChoices[i].option;
  }
  return message;
}

}  // namespace

// Cuts the two dashes, so "--lava-log" gives "lava-log". The view points into a string literal of
// the table and stays valid for the whole run. An option in the table must therefore begin with
// exactly two dashes.
std::string_view ConsoleKindName(ConsoleKind kind) { return std::string_view(ChoiceOf(kind).option).substr(2); }

std::string_view ConsoleOption(ConsoleKind kind) { return ChoiceOf(kind).option; }

bool IsNetworkConsole(ConsoleKind kind) { return ChoiceOf(kind).network; }

namespace {

// "--tcp and --telnet": the consoles --reconnect applies to.
std::string NetworkConsoleOptions() {
  std::vector<const char*> options;
  for (const ConsoleChoice& choice : kConsoleChoices) {
    if (choice.network) options.push_back(choice.option);
  }
  std::string text;
  for (std::size_t i = 0; i < options.size(); ++i) {
    // Two entries give "--tcp and --telnet"; a third network row would give "a, b and c" with no
    // change here.
    if (i > 0) text += i + 1 == options.size() ? " and " : ", ";
    text += options[i];
  }
  return text;
}

}  // namespace

namespace {

// The examples' paths are the running program's (example_places.h).
constexpr const char* kHelpFooter = R"(Examples:
  cycle-monitor --qemu @IMAGE_DIR@/reboot-stress.img --cycles 100 --json run.json
  cycle-monitor --serial /dev/ttyUSB0 --duration 86400 --log-dir logs --junit cycles.xml \
      --on-hang "ipmitool -I lanplus -H bmc -U ops -E chassis power cycle"
  cycle-monitor --tcp console-server:7001 --cycles 1000 --csv cycles.csv
  cycle-monitor --tcp console-server:7002 --cycles 1000 --name board07 --meta firmware=1.4.2 \
      --max-boot-time 40 --junit board07.xml
  cycle-monitor --replay logs/console.log
  lavacli jobs logs --raw 42 > job-42.yaml
  cycle-monitor --lava-log job-42.yaml --name qemu-ovmf-01 --json job-42.json

Environment:
  CYCLE_MONITOR_RECONNECT=SECONDS  --reconnect for --tcp and --telnet where it is not given (0: none);
     other consoles ignore it (the systemd unit sets 60)

Signals:
  SIGTERM  (systemctl stop) ESC at the next countdown, the stop confirmed, the run ended with the verdict
           of its cycles, "stopped by the operator"; a second signal ends it at once
  SIGINT, SIGHUP  end the run at once ("interrupted"), the reports complete and QEMU stopped

Exit status:
  0  every cycle reset or stopped as it should, and a requested stop was confirmed
  1  a hang, an anomaly, a boot failure, a slow boot or a device change, a stop not confirmed, the
     console lost, or a report not written
  2  bad command line or setup (no console, QEMU or firmware missing, a file not writable)
)";

// The most the name and meta may hold together, so that the console log's
// header stays within what a replay reads back, percent-encoded.
constexpr std::size_t kMaxLabelBytes = 16384;

// Text for the reports and the status line: no control characters, which
// would break the terminal's line and every report's.
bool PrintableText(std::string_view text) {
  for (char c : text) {
    // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be negative
    // there, fall below 0x20 and be refused. Tab and newline are refused like the other control
    // characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// KEY=VALUE pairs into `meta`: a key of letters, digits, '_', '.' and '-'
// (it names a column of the CSV report), each once.
std::optional<std::string> ParseMeta(const std::vector<std::string>& pairs, std::map<std::string, std::string>& meta) {
  for (const std::string& pair : pairs) {
    // Splits at the first '=', so a value may itself hold one: a=b=c gives the key "a" and the
    // value "b=c". Without any '=' the key is the whole pair, and the test below refuses it before
    // equals + 1 is used. An empty value is accepted.
    const std::size_t equals = pair.find('=');
    const std::string key = pair.substr(0, equals);
    if (equals == std::string::npos || key.empty() ||
        key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-") !=
            std::string::npos) {
      return "--meta wants KEY=VALUE, KEY of letters, digits, '_', '.' and '-', not '" + pair + "'";
    }
    const std::string value = pair.substr(equals + 1);
    if (!PrintableText(value)) return "--meta " + key + ": the value has a control character";
    // emplace leaves an existing entry alone and reports it, so a repeated key is refused instead
    // of one value silently winning.
    if (!meta.emplace(key, value).second) return "--meta " + key + " is given twice";
  }
  return std::nullopt;
}

}  // namespace

namespace {

// What the command line gives as text, checked after parsing for messages a
// user understands.
struct OptionTexts {
  std::string baud, cycles, duration, hang_timeout, stop_timeout, max_boot_time, on_hang, name, device_baseline,
      reconnect;
  std::vector<std::string> meta;
  // These flags tell an option given with an empty text from one not given, so that --name "" or
  // --on-hang "" gets its own message. The other texts have no flag, and empty counts as not given
  // for them.
  bool name_given = false;
  bool on_hang_given = false;
  bool device_baseline_given = false;
};

// Every option but the console's, filling `options` or `texts`.
void AddRunOptions(CLI::App& app, Options& options, OptionTexts& texts) {
  // CLI11 keeps references to the variables passed here and fills them when it parses, so
  // `options` and `texts` must outlive that call. The ones bound to `options` directly are flags,
  // paths and names that need no conversion.
  app.add_option("--baud", texts.baud, "Serial speed, 8N1 (--serial: default 115200; --telnet: RFC 2217)")
      ->type_name("BITS/S");
  app.add_option("--cycles", texts.cycles, "Let N cycles complete, then stop the cycle with ESC")->type_name("N");
  app.add_option("--duration", texts.duration, "Stop the cycle with ESC after this time")->type_name("SECONDS");
  app.add_option("--hang-timeout", texts.hang_timeout, "No prompt this long after a reset is a hang (default 120)")
      ->type_name("SECONDS");
  app.add_option("--stop-timeout", texts.stop_timeout, "Quiet this long after ESC confirms the stop (default 10)")
      ->type_name("SECONDS");
  app.add_option("--on-hang", texts.on_hang,
                 "Run this recovery command after a hang and keep counting (run directly, no shell)")
      ->type_name("COMMAND");
  app.add_option("--max-boot-time", texts.max_boot_time,
                 "A boot longer than this fails its cycle (outcome slow-boot); the run goes on and fails at the end")
      ->type_name("SECONDS");
  app.add_flag("--recover-slow-boot", options.recover_slow_boot,
               "With --max-boot-time and --on-hang: a slow boot ends its cycle at its first prompt and the recovery "
               "command runs, as after a hang");
  app.add_option("--device-baseline", texts.device_baseline,
                 "Hold every cycle's devices (the machine's devices line, devices=on, or its journal record) to "
                 "this inventory, as the machine prints it (blk:N/HASH,pci:...,usb:...,net:...,gop:...), or to the "
                 "first one in this file (a console log or journal dump of a good boot); without it, to the first "
                 "cycle's. A cycle whose devices differ fails (outcome device-change)")
      ->type_name("INVENTORY|FILE");
  app.add_option("--reconnect", texts.reconnect,
                 NetworkConsoleOptions() +
                     " only: a console server that is down or drops the connection is tried again, more slowly "
                     "each time, for up to this long; the outage is marked in the console log and the reports, "
                     "the cycles it fell in are not timed, no deadline counts it, and a board that hung "
                     "meanwhile is still caught after it. A console away longer is lost and the run fails "
                     "(default: none, the first drop ends the run)")
      ->type_name("SECONDS");
  app.add_option("--name", texts.name,
                 "The board or place this run watches: in every report, and in front of the status line")
      ->type_name("NAME");
  // Bound to a vector, which would by default take several arguments after one --meta. Switching
  // that off leaves one pair for one --meta, and the option is repeated for more.
  app.add_option("--meta", texts.meta,
                 "What else the reports should say, e.g. firmware=1.4.2 or ticket=LAB-381 (repeatable; KEY of "
                 "letters, digits, '_', '.' and '-')")
      ->type_name("KEY=VALUE")
      ->allow_extra_args(false);
  app.add_option("--lava-job", options.lava_job,
                 "With --lava-log: the job's definition as submitted (`lavacli jobs definition ID`): the cycles "
                 "it asked for and its metadata (firmware=...) go into the reports")
      ->type_name("FILE");
  app.add_option("--log-dir", options.log_dir,
                 "Keep the console log and one log per failed cycle here. Without it a hang's log is still kept: "
                 "beside the first report file given (--html, --json, --csv, --junit), or else in a new folder "
                 "under $TMPDIR; a line says where")
      ->type_name("DIR");
  app.add_option("--last-link", options.last_link,
                 "Once the console is open and the reports are begun, point this symbolic link at --log-dir "
                 "(made or replaced at once): a run that never began leaves it at the last one that did")
      ->type_name("PATH");
  app.add_option("--json", options.json, "Write the report as JSON (- for standard output)")->type_name("FILE");
  app.add_option("--csv", options.csv, "Write the report as CSV (- for standard output)")->type_name("FILE");
  app.add_option("--junit", options.junit, "Write the report as JUnit XML, one test case per cycle")->type_name("FILE");
  app.add_option("--html", options.html,
                 "Write the report as one HTML page with the boot times plotted, at the end of the run "
                 "(- for standard output)")
      ->type_name("FILE");
  app.add_option("--qemu-binary", options.qemu_binary, "QEMU to run (default qemu-system-x86_64)")
      ->type_name("PROGRAM");
  app.add_flag("--secure-boot", options.secure_boot,
               "Boot on the Secure Boot firmware (the ovmf package's, test keys enrolled); the image must be signed");
  app.add_option("--ovmf-code", options.ovmf_code, "OVMF firmware code (default: the ovmf package's)")
      ->type_name("FILE");
  app.add_option("--ovmf-vars", options.ovmf_vars, "OVMF variable store template, copied before use")
      ->type_name("FILE");
}

// The numbers, the name and the meta, read into `options`; a message naming
// the option when one is wrong.
std::optional<std::string> ReadTexts(const OptionTexts& texts, Options& options) {
  std::optional<std::string> problem;
  std::uint64_t whole = 0;
  // The condition parses and tests at once: the assignment stores the message, if any, and the
  // body runs when there is none. Later blocks start with !problem, so the first message is kept
  // and nothing after it is read.
  if (!texts.baud.empty() && !(problem = ParseWhole("--baud", texts.baud, 50, 4000000, whole))) {
    options.baud = static_cast<unsigned>(whole);
  }
  if (!problem && !texts.cycles.empty() &&
      !(problem = ParseWhole("--cycles", texts.cycles, 1, std::uint64_t{1} << 40, whole))) {
    options.cycles = whole;
  }
  double seconds = 0;
  if (!problem && !texts.duration.empty() &&
      !(problem = ParseSeconds("--duration", texts.duration, 0.001, 1e9, seconds))) {
    options.duration = seconds;
  }
  if (!problem && !texts.hang_timeout.empty()) {
    // The number is written straight into `options`, and before its range is checked, so after a
    // failure the field may hold a refused value. ParseOptions returns an error then, and
    // `options` must not be used.
    problem = ParseSeconds("--hang-timeout", texts.hang_timeout, kMinTimeout, kMaxTimeout, options.hang_timeout);
    options.hang_timeout_given = true;
  }
  if (!problem && !texts.stop_timeout.empty()) {
    problem = ParseSeconds("--stop-timeout", texts.stop_timeout, kMinTimeout, kMaxTimeout, options.stop_timeout);
    options.stop_timeout_given = true;
  }
  if (!problem && !texts.max_boot_time.empty()) {
    // The optional needs a value before it can be dereferenced for the parser to write into; the 0
    // is a placeholder. From here on, its having a value is what says that --max-boot-time was
    // given.
    options.max_boot_time = 0;
    problem = ParseSeconds("--max-boot-time", texts.max_boot_time, kMinTimeout, kMaxTimeout, *options.max_boot_time);
  }
  if (!problem && texts.device_baseline_given) {
    std::string error;
    // Made before the read for the same reason: ReadDeviceBaseline fills the object inside the
    // optional. An empty text goes there too, since the flag decides and not the text.
    options.device_baseline.emplace();
    if (!ReadDeviceBaseline(texts.device_baseline, *options.device_baseline, error)) problem = error;
  }
  if (!problem && !texts.reconnect.empty()) {
    // Here the least is 1 second, while the environment variable read in CheckCombination also
    // takes 0, as no reconnecting.
    options.reconnect = 0;
    problem = ParseSeconds("--reconnect", texts.reconnect, 1, 1e6, *options.reconnect);
  }
  if (!problem && !texts.name.empty() && !PrintableText(texts.name))
    problem = "--name: the name has a control character";
  if (!problem && texts.name_given && texts.name.empty()) problem = "--name: the name is empty";
  // Has to run before the size check below, which counts the pairs in options.meta and not the raw
  // texts.
  if (!problem) problem = ParseMeta(texts.meta, options.meta);
  if (!problem) {
    // They go into the console log's header, whose replay reads 64 KiB at most.
    std::size_t size = texts.name.size();
    // Counts bytes of names and values without the '=': --name board07 with --meta firmware=1.4.2
    // makes 7 + 8 + 5 = 20.
    for (const auto& [key, value] : options.meta) size += key.size() + value.size();
    // Percent-encoding makes at most three bytes of one, so 16384 bytes grow to 49152 at the worst
    // and leave 16384 of the 64 KiB for the rest of the header.
    if (size > kMaxLabelBytes) {
      problem = "--name and --meta: " + std::to_string(size) + " bytes, more than the " +
                std::to_string(kMaxLabelBytes) + " a run keeps";
    }
  }
  return problem;
}

// Options that apply to some consoles only, or only together, and the
// commands given as text; a message when they do not fit.
std::optional<std::string> CheckCombination(const OptionTexts& texts, Options& options) {
  if (!options.last_link.empty() && options.log_dir.empty()) return "--last-link needs --log-dir, where it points";
  const bool qemu_only = options.secure_boot || !options.ovmf_code.empty() || !options.ovmf_vars.empty();
  if (qemu_only && options.console != ConsoleKind::kQemu) {
    return "--secure-boot, --ovmf-code and --ovmf-vars apply to --qemu only";
  }
  // The text is asked, not options.baud, which holds 115200 even when no speed was given. The same
  // goes for rfc2217 below: telnet without --baud leaves the remote port's speed alone.
  if (!texts.baud.empty() && options.console != ConsoleKind::kSerial && options.console != ConsoleKind::kTelnet) {
    return "--baud applies to --serial and --telnet only";
  }
  options.rfc2217 = !texts.baud.empty() && options.console == ConsoleKind::kTelnet;
  if (!options.lava_job.empty() && options.console != ConsoleKind::kLavaLog) {
    return "--lava-job applies to --lava-log only";
  }
  // Must stay ahead of the environment default below: at this point a value can only have come
  // from the command line, where it is an error for other consoles. The environment's value is
  // just ignored for them.
  if (options.reconnect && !IsNetworkConsole(options.console)) {
    return "--reconnect applies to " + NetworkConsoleOptions() + " only";
  }
  // A lab's default for its network consoles (the unit's), where the command line says nothing.
  if (const char* fallback = std::getenv("CYCLE_MONITOR_RECONNECT");
      fallback && *fallback && texts.reconnect.empty() && IsNetworkConsole(options.console)) {
    double seconds = 0;
    if (auto problem = ParseSeconds("CYCLE_MONITOR_RECONNECT", fallback, 0, 1e6, seconds)) return problem;
    // Zero leaves the optional empty, the same as no default at all.
    if (seconds > 0) options.reconnect = seconds;
  }
  // --on-hang is looked up by its flag because options.on_hang is still empty here; its text is
  // split further down.
  if (IsRecord(options.console) && (options.cycles || options.duration || texts.on_hang_given)) {
    return std::string(ConsoleOption(options.console)) +
           " sends nothing: --cycles, --duration and --on-hang do not apply";
  }
  // The table's argument type also selects this check, so a new row with HOST:PORT gets it without
  // a change here. The comparison goes through string_view to compare the characters and not the
  // pointers.
  if (std::string_view(ChoiceOf(options.console).type_name) == "HOST:PORT") {
    std::string host, port;
    // The two halves are dropped: this tests the form, and console_argument stays as typed.
    if (!command_line::SplitHostPort(options.console_argument, host, port)) {
      return std::string(ConsoleOption(options.console)) + " wants HOST:PORT, not '" + options.console_argument + "'";
    }
  }
  if (options.console == ConsoleKind::kExec) {
    std::string error;
    if (!SplitCommandLine(options.console_argument, options.exec_argv, error)) return "--exec: " + error;
    // Two cases: a command of blanks gives no words at all, and one that starts with '' gives an
    // empty first word. Neither names a program to run.
    if (options.exec_argv.empty() || options.exec_argv[0].empty()) return "--exec: the command is empty";
  }
  if (options.recover_slow_boot && (!options.max_boot_time || !texts.on_hang_given)) {
    return "--recover-slow-boot wants --max-boot-time and --on-hang";
  }
  if (texts.on_hang_given) {
    std::string error;
    if (!SplitCommandLine(texts.on_hang, options.on_hang, error)) return "--on-hang: " + error;
    if (options.on_hang.empty() || options.on_hang[0].empty()) return "--on-hang: the command is empty";
    // Found now, not at the first hang, hours into a run.
    if (child_process::FindProgram(options.on_hang[0]).empty()) {
      return "--on-hang: no program '" + options.on_hang[0] + "' can be run (not found, or not executable)";
    }
  }
  return std::nullopt;
}

}  // namespace

// An empty result means the run may go on; a value is the exit status to end with, and `options`
// may then be partly filled. `options` is expected to arrive with its defaults, since what is not
// given is left as it was.
std::optional<int> ParseOptions(int argc, const char* const* argv, Options& options, std::ostream& out,
                                std::ostream& err) {
  command_line::ProgramCommandLine cli(
      "cycle-monitor",
      "Watches the reboot cycle of reboot-stress on a console: counts and times every cycle, "
      "catches hangs, stops after N cycles. `cycle-monitor report --help`: the HTML pages from JSON reports; "
      "`cycle-monitor compare --help`: two runs compared.",
      out, err, command_line::WithExamplePlaces(kHelpFooter, command_line::ThisProgramsExamplePlaces()));
  CLI::App& app = cli.app();
  OptionTexts texts;

  auto* source = app.add_option_group("console", "Where the console comes from (exactly one)");
  // Runs parallel to kConsoleChoices, index for index. CLI11 holds references to these strings, so
  // the array has to live until the parse below is done.
  std::string given[std::size(kConsoleChoices)];  // each console option's argument; empty: not given
  for (std::size_t i = 0; i < std::size(kConsoleChoices); ++i) {
    source->add_option(kConsoleChoices[i].option, given[i], kConsoleChoices[i].help)
        ->type_name(kConsoleChoices[i].type_name);
  }

  AddRunOptions(app, options, texts);

  if (auto status = cli.Parse(argc, argv)) return status;
  // Counts exist after the parse, and ReadTexts and CheckCombination both rely on these flags, so
  // they are set between the two steps.
  texts.name_given = app.count("--name") > 0;
  texts.on_hang_given = app.count("--on-hang") > 0;
  texts.device_baseline_given = app.count("--device-baseline") > 0;
  int consoles = 0;
  for (std::size_t i = 0; i < std::size(kConsoleChoices); ++i) {
    // An option given an empty argument is passed over, so --tcp "" alone ends in the message
    // about giving exactly one. With two consoles the later row overwrites the earlier, which does
    // no harm as the count of 2 is refused below.
    if (given[i].empty()) continue;
    options.console = kConsoleChoices[i].kind;
    options.console_argument = given[i];
    ++consoles;
  }
  if (consoles != 1) return cli.UsageError(ConsoleChoiceMessage());
  // Comes before CheckCombination, which tests the optionals filled here, such as cycles, duration
  // and max_boot_time, to see what was given.
  if (auto problem = ReadTexts(texts, options)) return cli.Error(*problem);
  // Set just when given, so that a run without --name keeps an empty optional instead of an empty
  // name.
  if (texts.name_given) options.name = texts.name;
  options.command_line.assign(argv, argv + argc);
  if (auto problem = CheckCombination(texts, options)) return cli.Error(*problem);
  return std::nullopt;
}

}  // namespace cycle_monitor
