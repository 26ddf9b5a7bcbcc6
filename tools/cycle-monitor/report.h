// The run's aggregates and the report writers. Writers stream one row per
// cycle as it finishes and close the document at the end, so a long run
// keeps nothing per cycle in memory.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "cycle_tracker.h"

namespace cycle_monitor {

struct Summary {
  std::uint64_t cycles = 0;
  std::uint64_t resets = 0;
  std::uint64_t stopped = 0;
  std::uint64_t hangs = 0;
  std::uint64_t anomalies = 0;
  std::uint64_t boots_timed = 0;
  double boot_sum = 0;
  double boot_min = 0;
  double boot_max = 0;
  std::optional<double> last_boot;
  bool stop_requested = false;
  bool stop_confirmed = false;
  std::optional<std::uint64_t> unfinished_cycle;
  std::string end;  // why the run ended, in a few words
  bool broken_off = false;  // the console went away before the run was over
  double elapsed = 0;

  void Add(const CycleRecord& record);
  std::optional<double> MeanBoot() const;
  // Every cycle passed and a requested stop was confirmed.
  bool Passed() const;
};

class ReportWriter {
 public:
  virtual ~ReportWriter() = default;
  virtual void Add(const CycleRecord& record) = 0;
  virtual void Finish(const Summary& summary) = 0;
};

struct ReportContext {
  std::string source;      // what was watched, e.g. "qemu disk.img"
  std::string started_at;  // wall-clock start, ISO 8601 UTC
  std::optional<std::uint64_t> cycles_wanted;
};

// Each opens its file at once; an unwritable path returns null and sets `error`.
std::unique_ptr<ReportWriter> OpenJsonReport(const std::string& path, const ReportContext& context,
                                             std::string& error);
std::unique_ptr<ReportWriter> OpenCsvReport(const std::string& path, std::string& error);
std::unique_ptr<ReportWriter> OpenJunitReport(const std::string& path, const ReportContext& context,
                                              std::string& error);

// Helpers shared with the progress display and the tests.
std::string FormatSeconds(std::optional<double> seconds);  // "4.213 s" or "-"
std::string PromptsText(const CycleRecord& record);        // "5 4 3 2 1"
std::string XmlEscape(const std::string& text);
std::string CsvField(const std::string& text);

}  // namespace cycle_monitor
