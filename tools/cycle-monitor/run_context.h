// What the reports say about a run beside its cycles: which tool and host,
// which console and command line, when, under what name and meta, held to
// which limits, and for QEMU which image and firmware.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/cycle-monitor/console_factory.h"
#include "tools/cycle-monitor/evidence/report.h"
#include "tools/cycle-monitor/options.h"
#include "tools/cycle-monitor/session.h"

namespace cycle_monitor {

// The wall clock now, ISO 8601 UTC: "2026-12-15T16:00:00Z".
std::string UtcNow();

// What the reports say of the run as the command line set it up.
struct ReportPlan {
  ConsoleKind console_kind = ConsoleKind::kReplay;
  std::vector<std::string> command_line;  // argv, as given
  std::optional<std::uint64_t> cycles_wanted;
  std::optional<double> duration;
  std::string log_dir;
  std::string csv_path;  // the page links to it
};

// The image QEMU boots, hashed now, and the firmware files it boots on;
// false and a one-line `error` when the image cannot be read or no firmware
// is found.
bool DescribeQemuBoot(const ConsolePlan& console, QemuBoot& boot, std::string& error);

// The whole context, from the plan, the settings in force (a replay's
// timeouts and label as its log set them) and the console's description.
ReportContext MakeReportContext(const ReportPlan& plan, const SessionSettings& settings,
                                const std::string& console_description, const std::optional<QemuBoot>& qemu);

}  // namespace cycle_monitor
