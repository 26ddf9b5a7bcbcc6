// The report writers: JSON, CSV and JUnit XML. Writers stream one row per
// cycle as it finishes and close the document at the end, so a long run
// keeps nothing per cycle in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tools/cycle-monitor/tracking/cycle_tracker.h"
#include "tools/cycle-monitor/tracking/summary.h"

namespace cycle_monitor {

class ReportWriter {
 public:
  virtual ~ReportWriter() = default;
  // Each returns false once the file could not be written; error() names the
  // file and the reason.
  virtual bool Add(const CycleRecord& record) = 0;
  virtual bool Finish(const Summary& summary) = 0;
  virtual std::string error() const = 0;
};

struct ReportContext {
  std::string source;      // what was watched, e.g. "qemu disk.img"
  std::string started_at;  // wall-clock start, ISO 8601 UTC
  std::optional<std::uint64_t> cycles_wanted;
};

// Each opens its file and writes its head at once; a file that cannot be
// written returns null and sets `error`.
std::unique_ptr<ReportWriter> OpenJsonReport(const std::string& path, const ReportContext& context, std::string& error);
std::unique_ptr<ReportWriter> OpenCsvReport(const std::string& path, std::string& error);
std::unique_ptr<ReportWriter> OpenJunitReport(const std::string& path, const ReportContext& context,
                                              std::string& error);

}  // namespace cycle_monitor
