// Opens the console a run watches, as its plan chooses it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/cycle-monitor/consoles/console_source.h"
#include "tools/cycle-monitor/options.h"
#include "tools/qemu/ovmf_firmware.h"

namespace cycle_monitor {

// The console, as the command line chose it.
struct ConsolePlan {
  ConsoleKind kind = ConsoleKind::kReplay;
  // What its option was given: the image, the device, the address, the
  // command (as given, for the reports) or the file.
  std::string argument;
  std::vector<std::string> exec_argv;  // --exec: the command's words
  std::string lava_job;                // --lava-log: the job's definition (--lava-job), or empty
  unsigned baud = 115200;
  bool rfc2217 = false;  // --telnet with --baud: set the serial port behind the server
  std::string qemu_binary;
  qemu_kit::FirmwareChoice firmware;  // what --qemu boots on
  // --qemu: the image keeps the machine's journal, so the guest may write it.
  bool writable_image = false;
  // A network console: tried again for up to this many seconds when it is
  // down at the start or drops in mid-run (empty: never).
  std::optional<double> reconnect;
};

// `note` hears what the operator should know while the console is being
// opened (a server down at the start, tried again).
std::unique_ptr<ConsoleSource> MakeConsoleSource(const ConsolePlan& console,
                                                 std::function<void(const std::string&)> note = nullptr);

}  // namespace cycle_monitor
