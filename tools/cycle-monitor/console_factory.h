// Opens the console a run watches, as its plan chooses it.
#pragma once

#include <memory>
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
};

std::unique_ptr<ConsoleSource> MakeConsoleSource(const ConsolePlan& console);

}  // namespace cycle_monitor
