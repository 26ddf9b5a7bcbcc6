// qemu-boot: boots a disk image on UEFI firmware in QEMU, with the console on
// this terminal (`make run`) or served on a TCP port (a board for lab tests).
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <ctime>
#include <iostream>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "tools/process/child_process.h"
#include "tools/qemu/qemu_machine.h"

namespace {

// Splits HOST:PORT for the listening console; the port must be a number.
bool SplitListen(const std::string& address, std::string& host, std::string& port) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) return false;
  host = address.substr(0, colon);
  port = address.substr(colon + 1);
  return port.find_first_not_of("0123456789") == std::string::npos && port.size() <= 5 && std::stoul(port) <= 65535;
}

// The firmware clears the screen at every boot, so a hint printed before QEMU
// starts scrolls away at once. The terminal's window title (a tmux pane's
// title, shown in its status line) stays while QEMU runs; the title in place
// before is saved on xterm's title stack and put back when QEMU ends.
constexpr char kTitleHint[] = "reboot-stress: ESC ESC stops the cycle, Ctrl-A X quits QEMU";

void ShowTitleHint() { std::cout << "\033[22;0t\033]2;" << kTitleHint << "\a" << std::flush; }

void RestoreTitle() { std::cout << "\033[23;0t" << std::flush; }

}  // namespace

int main(int argc, char** argv) {
  qemu_kit::MachineSettings settings;
  bool fresh_vars = false;
  std::string serial_tcp, serial_telnet;
  CLI::App app{
      "Boots a disk image in QEMU x86-64 on the ovmf package's UEFI firmware. The console is this "
      "terminal, shared with QEMU's monitor (Ctrl-A X quits, Ctrl-A C switches to the monitor).",
      "qemu-boot"};
  app.add_flag("--secure-boot", settings.firmware.secure_boot,
               "Boot on the Secure Boot firmware with the package's test keys enrolled");
  app.add_flag("--fresh-vars", fresh_vars, "Start from a new copy of the firmware's variable store");
  app.add_option("--ovmf-code", settings.firmware.code, "Firmware code (default: the ovmf package's)");
  app.add_option("--ovmf-vars", settings.firmware.vars, "Variable store template, copied before use");
  auto* tcp = app.add_option("--serial-tcp", serial_tcp, "Serve the console as raw TCP on HOST:PORT instead");
  auto* telnet = app.add_option("--serial-telnet", serial_telnet, "Serve the console over telnet on HOST:PORT");
  tcp->excludes(telnet);
  app.add_option("image", settings.image, "The disk image")->required();
  app.add_option("state-dir", settings.state_dir, "Keeps the variable store between runs, and QEMU's log")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& error) {
    std::cerr << "qemu-boot: " << error.what() << " (see --help)\n";
    return 2;
  }
  settings.keep_vars = !fresh_vars;
  settings.qmp = false;
  const std::string& listen = serial_tcp.empty() ? serial_telnet : serial_tcp;
  if (listen.empty()) {
    settings.serial = qemu_kit::SerialConsole::kTerminal;
    settings.own_process_group = false;  // QEMU reads this terminal
  } else {
    settings.serial = serial_tcp.empty() ? qemu_kit::SerialConsole::kTelnetServer : qemu_kit::SerialConsole::kTcpServer;
    if (!SplitListen(listen, settings.listen_host, settings.listen_port)) {
      std::cerr << "qemu-boot: the console address must be HOST:PORT, not '" << listen << "'\n";
      return 2;
    }
  }

  // Signals wait here until QEMU runs; QEMU itself starts with none blocked.
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, signal);
  sigprocmask(SIG_BLOCK, &ending, nullptr);
  // QEMU changes the terminal's modes; they are put back however it ends.
  termios terminal{};
  const bool on_terminal =
      settings.serial == qemu_kit::SerialConsole::kTerminal && tcgetattr(STDIN_FILENO, &terminal) == 0;

  // Set before QEMU writes anything to the terminal.
  const bool title = on_terminal && isatty(STDOUT_FILENO);
  if (title) ShowTitleHint();

  qemu_kit::QemuMachine machine;
  std::string error;
  if (!machine.Start(settings, error)) {
    if (title) RestoreTitle();
    std::cerr << "qemu-boot: " << error << "\n";
    return 2;
  }
  int status = 0;
  for (;;) {
    if (auto exited = machine.PollExit()) {
      status = *exited;
      break;
    }
    const timespec wait{0, 200 * 1000 * 1000};
    const int signal = sigtimedwait(&ending, nullptr, &wait);
    if (signal > 0) {
      machine.Stop();
      status = 128 + signal;
      break;
    }
  }
  if (on_terminal) tcsetattr(STDIN_FILENO, TCSADRAIN, &terminal);
  if (title) RestoreTitle();
  if (status >= 128) return status;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const std::string last = machine.LastError();
    std::cerr << "qemu-boot: QEMU " << child_process::DescribeExit(status) << (last.empty() ? "" : ": " + last) << "\n";
    return 1;
  }
  return 0;
}
