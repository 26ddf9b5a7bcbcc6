#include "tools/cycle-monitor/console_factory.h"

#include "tools/cycle-monitor/consoles/exec_console.h"
#include "tools/cycle-monitor/consoles/journal_console.h"
#include "tools/cycle-monitor/consoles/lava_log_console.h"
#include "tools/cycle-monitor/consoles/qemu_console.h"
#include "tools/cycle-monitor/consoles/replay_console.h"
#include "tools/cycle-monitor/consoles/serial_console.h"
#include "tools/cycle-monitor/consoles/tcp_console.h"
#include "tools/cycle-monitor/consoles/telnet_console.h"
#include "tools/cycle-monitor/options.h"

namespace cycle_monitor {

qemu_kit::FirmwareChoice FirmwareChoiceOf(const Options& options) {
  return {options.secure_boot, options.ovmf_code, options.ovmf_vars};
}

std::unique_ptr<ConsoleSource> MakeConsoleSource(const Options& options) {
  switch (options.console) {
    case ConsoleKind::kQemu: {
      qemu_kit::MachineSettings machine;
      machine.qemu_binary = options.qemu_binary;
      machine.image = options.qemu_image;
      machine.writable_image = options.qemu_image_writable;
      machine.firmware = FirmwareChoiceOf(options);
      return std::make_unique<QemuConsole>(std::move(machine));
    }
    case ConsoleKind::kSerial: return std::make_unique<SerialConsole>(options.serial_device, options.baud);
    case ConsoleKind::kTcp: return std::make_unique<TcpConsole>(options.tcp_address);
    case ConsoleKind::kTelnet:
      return std::make_unique<TelnetConsole>(options.telnet_address,
                                             options.rfc2217 ? std::optional(options.baud) : std::nullopt);
    case ConsoleKind::kExec: return std::make_unique<ExecConsole>(options.exec_argv, options.exec_command);
    case ConsoleKind::kLavaLog: return std::make_unique<LavaLogConsole>(options.lava_log_file);
    case ConsoleKind::kJournal: return std::make_unique<JournalConsole>(options.journal_path);
    case ConsoleKind::kReplay: break;
  }
  return std::make_unique<ReplayConsole>(options.replay_file);
}

}  // namespace cycle_monitor
