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

#include "tools/command_line/example_places.h"
#include "tools/command_line/host_port.h"
#include "tools/command_line/message_text.h"
#include "tools/command_line/program_command_line.h"
#include "tools/process/child_process.h"
#include "tools/qemu/qemu_machine.h"

namespace {

// The firmware clears the screen at every boot, so a hint printed before QEMU
// starts scrolls away at once. The terminal's window title (a tmux pane's
// title, shown in its status line) stays while QEMU runs; the title in place
// before is saved on xterm's title stack and put back when QEMU ends.
constexpr char kTitleHint[] = "reboot-stress: ESC ESC stops the cycle, Ctrl-A X quits QEMU";
constexpr char kRestoreTitle[] = "\033[23;0t";

void ShowTitleHint() { std::cout << "\033[22;0t\033]2;" << kTitleHint << "\a" << std::flush; }

void RestoreTitle() { std::cout << kRestoreTitle << std::flush; }

// What a signal must put back when it ends qemu-boot before QEMU runs.
volatile sig_atomic_t title_shown = 0;
volatile sig_atomic_t terminal_saved = 0;
termios saved_terminal{};

// Until QEMU runs (the checks, the KVM probe, which may take seconds), a
// signal ends qemu-boot at once, as it ends any program: the window title
// and the terminal's modes are put back, then the signal takes its course.
// Whatever was started dies with qemu-boot. Async-signal-safe calls only.
void EndBeforeQemuRuns(int signal) {
  if (terminal_saved) tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_terminal);
  if (title_shown) (void)!write(STDOUT_FILENO, kRestoreTitle, sizeof kRestoreTitle - 1);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigaction(signal, &standard, nullptr);
  raise(signal);
}

// The examples' paths are the running program's (example_places.h).
constexpr char kHelpFooter[] = R"(
Examples:
  qemu-boot @IMAGE_DIR@/reboot-stress.img @WORK_DIR@/qemu
  qemu-boot --secure-boot @WORK_DIR@/reboot-stress-signed.img @WORK_DIR@/qemu-secure
  qemu-boot --fresh-vars --serial-tcp 127.0.0.1:5555 @IMAGE_DIR@/reboot-stress.img /tmp/board

On the console, ESC typed twice stops the countdown at once; a lone ESC
waits about two seconds in the firmware and may come too late.

Exit status:
  0  QEMU ended normally
  1  QEMU failed or was killed
  2  bad command line or setup (image or firmware missing, the state directory in use)
  128+N  ended by signal N (QEMU is stopped with it)
)";

// The console on this terminal, or served on the address given.
std::optional<int> WireConsole(const command_line::ProgramCommandLine& cli, const std::string& serial_tcp,
                               const std::string& serial_telnet, qemu_kit::MachineSettings& settings) {
  if (!serial_tcp.empty() && !serial_telnet.empty()) {
    return cli.UsageError("give only one of --serial-tcp and --serial-telnet");
  }
  const std::string& listen = serial_tcp.empty() ? serial_telnet : serial_tcp;
  if (listen.empty()) {
    settings.serial = qemu_kit::SerialWiring::kTerminal;
    settings.own_process_group = false;  // QEMU reads this terminal
    return std::nullopt;
  }
  settings.serial = serial_tcp.empty() ? qemu_kit::SerialWiring::kTelnetServer : qemu_kit::SerialWiring::kTcpServer;
  if (!command_line::SplitHostPort(listen, settings.listen_host, settings.listen_port)) {
    return cli.UsageError("the console address must be HOST:PORT, not '" + listen + "'");
  }
  return std::nullopt;
}

// Reads the command line into `settings`. An exit status when qemu-boot
// should end at once (help: 0; a usage error: 2).
std::optional<int> ReadCommandLine(command_line::ProgramCommandLine& cli, int argc, char** argv,
                                   qemu_kit::MachineSettings& settings) {
  bool fresh_vars = false;
  std::string serial_tcp, serial_telnet;
  CLI::App& app = cli.app();
  app.add_flag("--secure-boot", settings.firmware.secure_boot,
               "Boot on the Secure Boot firmware with the package's test keys enrolled");
  app.add_flag("--fresh-vars", fresh_vars, "Start from a new copy of the firmware's variable store");
  app.add_option("--ovmf-code", settings.firmware.code, "Firmware code (default: the ovmf package's)")
      ->type_name("FILE");
  app.add_option("--ovmf-vars", settings.firmware.vars, "Variable store template, copied before use")
      ->type_name("FILE");
  app.add_option("--serial-tcp", serial_tcp, "Serve the console as raw TCP on HOST:PORT instead")
      ->type_name("HOST:PORT");
  app.add_option("--serial-telnet", serial_telnet, "Serve the console over telnet on HOST:PORT instead")
      ->type_name("HOST:PORT");
  // Checked after parsing, so that an unknown option is named before a
  // missing path.
  app.add_option("IMAGE", settings.image, "The disk image")->type_name("");
  app.add_option("STATE_DIR", settings.state_dir, "Keeps the variable store between runs, and QEMU's log")
      ->type_name("");
  app.allow_extras();
  if (auto status = cli.Parse(argc, argv)) return status;
  for (const std::string& extra : app.remaining()) {
    if (extra.size() > 1 && extra.front() == '-') {
      return cli.UsageError("unknown option " + extra + cli.DidYouMean(extra.substr(0, extra.find('='))));
    }
  }
  if (!app.remaining().empty()) {
    return cli.UsageError("one disk image and one state directory only, not also " + app.remaining().front());
  }
  if (settings.state_dir.empty()) return cli.UsageError("give the disk image and the state directory");
  if (auto status = WireConsole(cli, serial_tcp, serial_telnet, settings)) return status;
  settings.keep_vars = !fresh_vars;
  settings.qmp = false;
  return std::nullopt;
}

// The signals that end qemu-boot, and QEMU with it.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t EndingSignals() {
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal : kEndingSignals) sigaddset(&ending, signal);
  return ending;
}

// The terminal as qemu-boot found it, put back however QEMU ends.
struct Terminal {
  bool on_terminal = false;  // the console is this terminal
  termios modes{};
  bool title = false;  // the hint is in the window title
};

// Saves the terminal's modes (QEMU changes them), lets a signal end
// qemu-boot cleanly until QEMU runs, and shows the hint in the title.
Terminal TakeTerminal(qemu_kit::SerialWiring serial) {
  Terminal terminal;
  terminal.on_terminal = serial == qemu_kit::SerialWiring::kTerminal && tcgetattr(STDIN_FILENO, &terminal.modes) == 0;
  saved_terminal = terminal.modes;
  terminal_saved = terminal.on_terminal;
  struct sigaction before_qemu {};
  before_qemu.sa_handler = EndBeforeQemuRuns;
  for (int signal : kEndingSignals) sigaction(signal, &before_qemu, nullptr);
  // Set before QEMU writes anything to the terminal.
  terminal.title = terminal.on_terminal && isatty(STDOUT_FILENO);
  if (terminal.title) ShowTitleHint();
  title_shown = terminal.title;
  return terminal;
}

void RestoreTerminal(const Terminal& terminal) {
  if (terminal.on_terminal) tcsetattr(STDIN_FILENO, TCSADRAIN, &terminal.modes);
  if (terminal.title) RestoreTitle();
}

// How QEMU ended: its wait status, or the signal that ended qemu-boot and
// stopped it.
struct QemuEnd {
  int wait_status = 0;
  int signal = 0;  // 0: QEMU ended by itself
};

// Waits for QEMU to end, or for a signal, which stops it.
QemuEnd WaitForQemu(qemu_kit::QemuMachine& machine) {
  // From here signals wait for this loop; QEMU itself started with none blocked.
  const sigset_t ending = EndingSignals();
  sigprocmask(SIG_BLOCK, &ending, nullptr);
  for (;;) {
    if (auto exited = machine.PollExit()) return {*exited, 0};
    const timespec wait{0, 200 * 1000 * 1000};
    const int signal = sigtimedwait(&ending, nullptr, &wait);
    if (signal > 0) {
      machine.Stop();
      return {0, signal};
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  qemu_kit::MachineSettings settings;
  // The paths are checked after parsing: the usage line says they are needed.
  command_line::ProgramCommandLine cli(
      "qemu-boot",
      "Boots a disk image in QEMU x86-64 on the ovmf package's UEFI firmware. The console is this "
      "terminal, shared with QEMU's monitor (Ctrl-A X quits, Ctrl-A C switches to the monitor).",
      std::cout, std::cerr, command_line::WithExamplePlaces(kHelpFooter, command_line::ThisProgramsExamplePlaces()),
      "Usage: qemu-boot [OPTIONS] IMAGE STATE_DIR");
  if (auto status = ReadCommandLine(cli, argc, argv, settings)) return *status;

  const Terminal terminal = TakeTerminal(settings.serial);
  qemu_kit::QemuMachine machine;
  std::string error;
  if (!machine.Start(settings, error)) {
    if (terminal.title) RestoreTitle();
    return cli.Error(error);
  }
  const QemuEnd end = WaitForQemu(machine);
  RestoreTerminal(terminal);
  if (end.signal != 0) return 128 + end.signal;
  // A wait status, not an exit status: QEMU's exit 1 is 256 here.
  const int status = end.wait_status;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const std::string last = machine.LastError();
    command_line::WriteMessage(std::cerr, "qemu-boot",
                               "QEMU " + child_process::DescribeExit(status) + (last.empty() ? "" : ": " + last));
    return 1;
  }
  return 0;
}
