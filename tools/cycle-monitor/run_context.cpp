/*
 * Gathers the facts a report states about a run beside its cycles. MakeReportContext only
 * assembles: it copies the plan and the settings, adds the build version and the host name, and
 * has no failure to report. DescribeQemuBoot reads files and can fail, so it is a separate step
 * whose result is handed in as `qemu` and stored as given, empty or not. The start time comes from
 * the settings' label; the clock is not read while the context is built.
 */
#include "tools/cycle-monitor/run_context.h"
#include "tools/command_line/build_version.h"
#include "tools/command_line/readable_file.h"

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
  // One byte more than gethostname is told of: the last stays zero, so the name is terminated even
  // if it was cut short.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace

std::string UtcNow() { return UtcTimestamp(std::time(nullptr)); }

bool DescribeQemuBoot(const ConsolePlan& console, QemuBoot& boot, std::string& error) {
  // The image first, then the firmware: the order in which QEMU's start
  // would refuse them.
  std::string why;
  // Stays empty whether the readability check or the hashing failed; `why` then holds the reason
  // from whichever it was.
  std::optional<std::string> digest;
  if (command_line::ReadableFile(console.argument, why)) digest = FileSha256(console.argument, why);
  if (!digest) {
    error = "cannot read the disk image " + console.argument + ": " + why;
    return false;
  }
  qemu_kit::FirmwareFiles firmware;
  if (!qemu_kit::FindFirmware(console.firmware, firmware, error)) return false;
  // Filled in only after both steps succeeded, so a failure leaves the caller's `boot` untouched.
  boot = QemuBoot{console.argument, *digest, firmware.code, firmware.vars_template, console.firmware.secure_boot};
  return true;
}

ReportContext MakeReportContext(const ReportPlan& plan, const SessionSettings& settings,
                                const std::string& console_description, const std::optional<QemuBoot>& qemu) {
  ReportContext context;
  context.source = console_description;
  context.started_at = settings.label.started_at;
  context.cycles_wanted = plan.cycles_wanted;
  context.log_dir = plan.log_dir;
  context.tool_version = std::string(command_line::BuildVersion());
  context.name = settings.label.name;
  context.meta = settings.label.meta;
  context.host = HostName();
  context.command_line = plan.command_line;
  context.console_kind = ConsoleKindName(plan.console_kind);
  context.limits = RunLimits{plan.duration, settings.tracker.hang_timeout, settings.tracker.stop_timeout,
                             settings.tracker.max_boot_time};
  context.qemu = qemu;
  context.csv_path = plan.csv_path;
  return context;
}

}  // namespace cycle_monitor
