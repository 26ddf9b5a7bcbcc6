/*
 * Turns a run's console plan into the object that the run reads from. One function maps the plan's
 * kind to a console class and passes on the fields which that class needs. The public entry
 * returns that console directly, or hands the same function, wrapped as a factory, to a
 * reconnecting console.
 */
#include "tools/cycle-monitor/console_factory.h"

#include "tools/cycle-monitor/consoles/exec_console.h"
#include "tools/cycle-monitor/consoles/journal_console.h"
#include "tools/cycle-monitor/consoles/lava_log_console.h"
#include "tools/cycle-monitor/consoles/qemu_console.h"
#include "tools/cycle-monitor/consoles/reconnecting_console.h"
#include "tools/cycle-monitor/consoles/replay_console.h"
#include "tools/cycle-monitor/consoles/serial_console.h"
#include "tools/cycle-monitor/consoles/tcp_console.h"
#include "tools/cycle-monitor/consoles/telnet_console.h"

namespace cycle_monitor {

namespace {

std::unique_ptr<ConsoleSource> MakeOne(const ConsolePlan& console) {
  switch (console.kind) {
    case ConsoleKind::kQemu: {
      qemu_kit::MachineSettings machine;
      machine.qemu_binary = console.qemu_binary;
      machine.image = console.argument;
      machine.writable_image = console.writable_image;
      machine.firmware = console.firmware;
      return std::make_unique<QemuConsole>(std::move(machine));
    }
    case ConsoleKind::kSerial: return std::make_unique<SerialConsole>(console.argument, console.baud);
    case ConsoleKind::kTcp: return std::make_unique<TcpConsole>(console.argument);
    case ConsoleKind::kTelnet:
      // The baud rate always has a value (115200 by default), so only the flag tells whether the
      // server is to be given one.
      return std::make_unique<TelnetConsole>(console.argument,
                                             console.rfc2217 ? std::optional(console.baud) : std::nullopt);
    case ConsoleKind::kExec: return std::make_unique<ExecConsole>(console.exec_argv, console.argument);
    case ConsoleKind::kLavaLog: return std::make_unique<LavaLogConsole>(console.argument, console.lava_job);
    case ConsoleKind::kJournal: return std::make_unique<JournalConsole>(console.argument);
    // Leaves the switch for the return below it, so every path yields a console.
    case ConsoleKind::kReplay: break;
  }
  return std::make_unique<ReplayConsole>(console.argument);
}

}  // namespace

std::unique_ptr<ConsoleSource> MakeConsoleSource(const ConsolePlan& console,
                                                 std::function<void(const std::string&)> note) {
  // Tests whether a bound is present, not its value: a bound of 0 still reconnects. On this path
  // `note` is dropped.
  if (!console.reconnect || !IsNetworkConsole(console.kind)) return MakeOne(console);
  // The lambda holds its own copy of the plan, so the factory doesn't depend on the caller's
  // object staying alive.
  return std::make_unique<ReconnectingConsole>([console] { return MakeOne(console); }, *console.reconnect,
                                               std::move(note));
}

}  // namespace cycle_monitor
