// Picks the console a run watches from its command line.
#pragma once

#include <memory>

#include "tools/cycle-monitor/consoles/console_source.h"
#include "tools/cycle-monitor/options.h"
#include "tools/qemu/ovmf_firmware.h"

namespace cycle_monitor {

std::unique_ptr<ConsoleSource> MakeConsoleSource(const Options& options);

// The firmware --qemu boots on, as the options choose it.
qemu_kit::FirmwareChoice FirmwareChoiceOf(const Options& options);

}  // namespace cycle_monitor
