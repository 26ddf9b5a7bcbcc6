// The report writers: JSON, CSV and JUnit XML. Writers stream one row per
// cycle as it finishes and close the document at the end, so a long run
// keeps nothing per cycle in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tools/cycle-monitor/tracking/cycle_tracker.h"
#include "tools/cycle-monitor/tracking/summary.h"

namespace cycle_monitor {

// The CSV report's first line: its columns.
inline constexpr std::string_view kCsvColumns = "cycle,outcome,boot_time_s,prompts,reason,began_at_s,ended_at_s";

struct ReportContext {
  std::string source;      // what was watched, e.g. "qemu disk.img"
  std::string started_at;  // wall-clock start, ISO 8601 UTC
  std::optional<std::uint64_t> cycles_wanted;
  std::string log_dir;  // where the failed cycles' logs are; empty: none kept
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
