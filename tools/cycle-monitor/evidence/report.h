// The report writers: JSON, CSV and JUnit XML. Writers stream one row per
// cycle as it finishes and close the document at the end, so a long run
// keeps nothing per cycle in memory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cycle-monitor/tracking/cycle_record.h"
#include "tools/cycle-monitor/tracking/summary.h"

namespace cycle_monitor {

// The version of the JSON report's layout (evidence/report.schema.json); a
// report without "schema_version" is of version 1.
inline constexpr int kJsonSchemaVersion = 4;

// The limits a run was held to, as in force (a replay's taken from its log
// unless given to the replay); the cycles wanted are ReportContext's.
struct RunLimits {
  std::optional<double> duration;       // --duration: stop the cycle after this long
  double hang_timeout = 120;            // no prompt this long: a hang
  double stop_timeout = 10;             // quiet this long after ESC: the stop confirmed
  std::optional<double> max_boot_time;  // a longer boot fails its cycle (slow-boot)
};

// What QEMU booted, so that a result can be traced to its image and firmware.
struct QemuBoot {
  std::string image;
  std::string image_sha256;   // of the image at the start, lower-case hex
  std::string firmware_code;  // the OVMF code file
  std::string firmware_vars;  // the variable store template (copied before use)
  bool secure_boot = false;
};

// Who, what and when: everything the reports say about the run beside its
// cycles. The first four stay first, so a brace-initialised context keeps
// its meaning.
// The CSV report's first line: its columns.
inline constexpr std::string_view kCsvColumns = "cycle,outcome,boot_time_s,prompts,reason,began_at_s,ended_at_s";
// The firmware's own figures follow (empty in a cycle without them); its
// flags are one cell, separated by spaces.
inline constexpr std::string_view kCsvFirmwareColumns =
    ",firmware_source,firmware_reset_end_ms,firmware_loader_ms,firmware_application_ms,firmware_flags";

struct ReportContext {
  std::string source;                          // what was watched: the console's description, e.g. "qemu disk.img"
  std::string started_at;                      // wall-clock start, ISO 8601 UTC; empty: unknown (a log without it)
  std::optional<std::uint64_t> cycles_wanted;  // --cycles
  std::string log_dir;                         // where the failed cycles' logs are; empty: none kept

  std::string tool_version;                 // as --version prints it
  std::optional<std::string> name;          // --name: the board or place
  std::map<std::string, std::string> meta;  // --meta KEY=VALUE: firmware version, image, ticket...
  std::string host;                         // the host the monitor ran on
  std::vector<std::string> command_line;    // the monitor's argv
  std::string console_kind;                 // "qemu", "serial", "tcp", "telnet", "exec" or "replay"
  RunLimits limits;
  std::optional<QemuBoot> qemu;  // --qemu only
  std::string csv_path;          // the run's CSV report, for its page to link to; empty: none
};

class ReportWriter {
 public:
  virtual ~ReportWriter() = default;
  // Each returns false once the file could not be written; error() names the
  // file and the reason.
  virtual bool Add(const CycleRecord& record) = 0;
  // Writes the run's summary (and whatever else waited for the end) and
  // closes the file.
  virtual bool WriteSummaryAndClose(const Summary& summary) = 0;
  virtual std::string error() const = 0;
};

// Opens a report: its file is created and its head written at once; a file
// that cannot be written returns null and sets `error`.
using ReportOpener = std::unique_ptr<ReportWriter> (*)(const std::string& path, const ReportContext& context,
                                                       std::string& error);

// The body of every opener: a new `Report` whose Start(path, context)
// creates its file and writes its head.
template <typename Report>
std::unique_ptr<ReportWriter> OpenReport(const std::string& path, const ReportContext& context, std::string& error) {
  auto report = std::make_unique<Report>();
  if (report->Start(path, context)) return report;
  error = report->error();
  return nullptr;
}

std::unique_ptr<ReportWriter> OpenJsonReport(const std::string& path, const ReportContext& context, std::string& error);
std::unique_ptr<ReportWriter> OpenCsvReport(const std::string& path, const ReportContext& context, std::string& error);
std::unique_ptr<ReportWriter> OpenJunitReport(const std::string& path, const ReportContext& context,
                                              std::string& error);

}  // namespace cycle_monitor
