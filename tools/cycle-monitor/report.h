// The report writers: JSON, CSV and JUnit XML. Writers stream one row per
// cycle as it finishes and close the document at the end, so a long run
// keeps nothing per cycle in memory.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tools/cycle-monitor/cycle_tracker.h"
#include "tools/cycle-monitor/summary.h"

namespace cycle_monitor {

class ReportWriter {
 public:
  explicit ReportWriter(std::string path) : path_(std::move(path)) {}
  virtual ~ReportWriter() = default;
  virtual void Add(const CycleRecord& record) = 0;
  // Completes the document; false when it could not be written in full.
  virtual bool Finish(const Summary& summary) = 0;
  // False once a write has failed: the file is already incomplete.
  virtual bool Healthy() const = 0;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct ReportContext {
  std::string source;      // what was watched, e.g. "qemu disk.img"
  std::string started_at;  // wall-clock start, ISO 8601 UTC
  std::optional<std::uint64_t> cycles_wanted;
};

// Each opens its file at once; an unwritable path returns null and sets `error`.
std::unique_ptr<ReportWriter> OpenJsonReport(const std::string& path, const ReportContext& context, std::string& error);
std::unique_ptr<ReportWriter> OpenCsvReport(const std::string& path, std::string& error);
std::unique_ptr<ReportWriter> OpenJunitReport(const std::string& path, const ReportContext& context,
                                              std::string& error);

}  // namespace cycle_monitor
