#include "tools/cycle-monitor/run_context.h"
#include "tools/command_line/build_version.h"

#include <limits.h>
#include <unistd.h>

#include <ctime>

#include "tools/cycle-monitor/console_factory.h"
#include "tools/cycle-monitor/evidence/file_digest.h"
#include "tools/cycle-monitor/evidence/time_text.h"
#include "tools/qemu/ovmf_firmware.h"

namespace cycle_monitor {
namespace {

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace

std::string UtcNow() { return UtcTimestamp(std::time(nullptr)); }

RunLabel MakeRunLabel(const Options& options) {
  RunLabel label;
  if (!IsRecord(options.console)) label.started_at = UtcNow();
  label.name = options.name;
  label.meta = options.meta;
  return label;
}

bool DescribeQemuBoot(const Options& options, QemuBoot& boot, std::string& error) {
  // The image first, then the firmware: the order in which QEMU's start
  // would refuse them.
  std::string why;
  const std::optional<std::string> digest = FileSha256(options.qemu_image, why);
  if (!digest) {
    error = "cannot read the disk image " + options.qemu_image + ": " + why;
    return false;
  }
  qemu_kit::FirmwareFiles firmware;
  if (!qemu_kit::FindFirmware(FirmwareChoiceOf(options), firmware, error)) return false;
  boot = QemuBoot{options.qemu_image, *digest, firmware.code, firmware.vars_template, options.secure_boot};
  return true;
}

ReportContext MakeReportContext(const Options& options, const SessionSettings& settings,
                                const std::string& console_description, const std::optional<QemuBoot>& qemu) {
  ReportContext context;
  context.source = console_description;
  context.started_at = settings.label.started_at;
  context.cycles_wanted = options.cycles;
  context.log_dir = options.log_dir;
  context.tool_version = std::string(command_line::BuildVersion());
  context.name = settings.label.name;
  context.meta = settings.label.meta;
  context.host = HostName();
  context.command_line = options.command_line;
  context.console_kind = ConsoleKindName(options.console);
  context.limits = RunLimits{options.duration, settings.tracker.hang_timeout, settings.tracker.stop_timeout,
                             settings.tracker.max_boot_time};
  context.qemu = qemu;
  return context;
}

}  // namespace cycle_monitor
