#include "tools/cycle-monitor/options.h"

#include <CLI/CLI.hpp>

namespace cycle_monitor {

bool SplitCommandLine(std::string_view command, std::vector<std::string>& words, std::string& error) {
  words.clear();
  std::string word;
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
        continue;
      case Quote::kDouble:
        if (c == '"') {
          quote = Quote::kNone;
        } else if (c == '\\' && i + 1 < command.size() &&
                   std::string_view("\"\\$`").find(command[i + 1]) != std::string_view::npos) {
          word += command[++i];
        } else {
          word += c;
        }
        continue;
      case Quote::kNone: break;
    }
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else if (c == '\'') {
      quote = Quote::kSingle;
      in_word = true;
    } else if (c == '"') {
      quote = Quote::kDouble;
      in_word = true;
    } else if (c == '\\') {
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
  if (in_word) words.push_back(std::move(word));
  return true;
}

bool SplitHostPort(std::string_view address, std::string& host, std::string& port) {
  std::size_t colon;
  if (!address.empty() && address.front() == '[') {
    const std::size_t close = address.find(']');
    if (close == std::string_view::npos || close + 1 >= address.size() || address[close + 1] != ':') return false;
    host = std::string(address.substr(1, close - 1));
    colon = close + 1;
  } else {
    colon = address.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = std::string(address.substr(0, colon));
    if (host.find(':') != std::string::npos) return false;  // bare IPv6 needs brackets
  }
  port = std::string(address.substr(colon + 1));
  if (host.empty() || port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  const unsigned long number = std::stoul(port);
  return number >= 1 && number <= 65535;
}

std::optional<int> ParseOptions(int argc, const char* const* argv, Options& options, std::ostream& out,
                                std::ostream& err) {
  CLI::App app{
      "Watches the reboot cycle of reboot-stress on a console: counts and times every cycle, "
      "catches hangs, stops after N cycles. `cycle-monitor report --help`: the HTML report from a JSON report.",
      "cycle-monitor"};
  app.get_formatter()->column_width(34);

  auto* source = app.add_option_group("console", "Where the console comes from (exactly one)");
  source->add_option("--qemu", options.qemu_image, "Boot this disk image in QEMU on OVMF")->type_name("IMAGE");
  source->add_option("--serial", options.serial_device, "A machine on this serial port")->type_name("DEVICE");
  source->add_option("--tcp", options.tcp_address, "A serial console served over TCP")->type_name("HOST:PORT");
  source->add_option("--replay", options.replay_file, "Analyse a captured console log")->type_name("FILE");
  source->require_option(1);

  auto* baud =
      app.add_option("--baud", options.baud, "Serial speed, 8N1 (default 115200)")->check(CLI::Range(50u, 4000000u));
  app.add_option("--cycles", options.cycles, "Let N cycles complete, then stop the cycle with ESC")
      ->type_name("N")
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 40));
  app.add_option("--duration", options.duration, "Stop the cycle with ESC after this time")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.001, 1e9));
  app.add_option("--hang-timeout", options.hang_timeout, "No prompt this long after a reset is a hang (default 120)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.1, 1e7));
  app.add_option("--stop-timeout", options.stop_timeout, "Quiet this long after ESC confirms the stop (default 10)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.1, 1e7));
  std::string on_hang;
  app.add_option("--on-hang", on_hang,
                 "Run this recovery command after a hang and keep counting (run directly, no shell)")
      ->type_name("COMMAND");
  app.add_option("--log-dir", options.log_dir, "Keep the console log and one log per failed cycle here")
      ->type_name("DIR");
  app.add_option("--json", options.json, "Write the report as JSON")->type_name("FILE");
  app.add_option("--csv", options.csv, "Write the report as CSV")->type_name("FILE");
  app.add_option("--junit", options.junit, "Write the report as JUnit XML, one test case per cycle")->type_name("FILE");
  app.add_option("--html", options.html,
                 "Write the report as one HTML page with the boot times plotted, at the end of the run")
      ->type_name("FILE");
  app.add_option("--qemu-binary", options.qemu_binary, "QEMU to run (default qemu-system-x86_64)")
      ->type_name("PROGRAM");
  app.add_flag("--secure-boot", options.secure_boot,
               "Boot on the Secure Boot firmware (the ovmf package's, test keys enrolled); the image must be signed");
  app.add_option("--ovmf-code", options.ovmf_code, "OVMF firmware code (default: the ovmf package's)")
      ->type_name("FILE");
  app.add_option("--ovmf-vars", options.ovmf_vars, "OVMF variable store template, copied before use")
      ->type_name("FILE");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return 0;
  } catch (const CLI::ParseError& error) {
    std::string message = error.what();
    if (message.find("console") != std::string::npos || message.find("option_group") != std::string::npos) {
      message = "give exactly one of --qemu, --serial, --tcp or --replay";
    }
    err << "cycle-monitor: " << message << " (see --help)\n";
    return 2;
  }
  if (!options.qemu_image.empty()) {
    options.console = ConsoleKind::kQemu;
  } else if (!options.serial_device.empty()) {
    options.console = ConsoleKind::kSerial;
  } else if (!options.tcp_address.empty()) {
    options.console = ConsoleKind::kTcp;
  } else {
    options.console = ConsoleKind::kReplay;
  }
  const bool qemu_only = options.secure_boot || !options.ovmf_code.empty() || !options.ovmf_vars.empty();
  if (qemu_only && options.console != ConsoleKind::kQemu) {
    err << "cycle-monitor: --secure-boot, --ovmf-code and --ovmf-vars apply to --qemu only\n";
    return 2;
  }
  if (baud->count() > 0 && options.serial_device.empty()) {
    err << "cycle-monitor: --baud applies to --serial only\n";
    return 2;
  }
  if (!options.replay_file.empty() && (options.cycles || options.duration || !on_hang.empty())) {
    err << "cycle-monitor: --replay sends nothing: --cycles, --duration and --on-hang do not apply\n";
    return 2;
  }
  if (!options.tcp_address.empty()) {
    std::string host, port;
    if (!SplitHostPort(options.tcp_address, host, port)) {
      err << "cycle-monitor: --tcp wants HOST:PORT, not '" << options.tcp_address << "'\n";
      return 2;
    }
  }
  if (!on_hang.empty()) {
    std::string error;
    if (!SplitCommandLine(on_hang, options.on_hang, error) || options.on_hang.empty()) {
      err << "cycle-monitor: --on-hang: " << (error.empty() ? "the command is empty" : error) << "\n";
      return 2;
    }
  }
  return std::nullopt;
}

}  // namespace cycle_monitor
