// What the reports say about a run beside its cycles: which tool and host,
// which console and command line, when, under what name and meta, held to
// which limits, and for QEMU which image and firmware.
#pragma once

#include <optional>
#include <string>

#include "tools/cycle-monitor/evidence/report.h"
#include "tools/cycle-monitor/options.h"
#include "tools/cycle-monitor/session.h"

namespace cycle_monitor {

// The wall clock now, ISO 8601 UTC: "2026-12-15T16:00:00Z".
std::string UtcNow();

// The run's label: a live run's starts now; a replay's start comes from its
// log's header (ApplyConsoleTraits), its name and meta from there too unless
// given to the replay.
RunLabel MakeRunLabel(const Options& options);

// The image QEMU boots, hashed now, and the firmware files it boots on;
// false and a one-line `error` when the image cannot be read or no firmware
// is found.
bool DescribeQemuBoot(const Options& options, QemuBoot& boot, std::string& error);

// The whole context, from the options, the settings in force (a replay's
// timeouts and label as its log set them) and the console's description.
ReportContext MakeReportContext(const Options& options, const SessionSettings& settings,
                                const std::string& console_description, const std::optional<QemuBoot>& qemu);

}  // namespace cycle_monitor
