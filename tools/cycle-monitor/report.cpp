/*
 * Writes a run's results as JSON, CSV or JUnit XML while the run goes on. Each Open function
 * builds a writer and calls its Start, which writes the head of the document and flushes it to
 * catch an unusable file early. Add then appends and flushes one row per cycle, and Finish writes
 * what can only be known at the end and closes the file. The writers share one stream in
 * StreamedReport, whose error state carries a failed write through to Healthy and Finish.
 */
#include "tools/cycle-monitor/report.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "tools/cycle-monitor/cycle_text.h"

namespace cycle_monitor {

namespace {

// Escapes both quote marks as well, since the result goes into attributes and element text alike:
// a<"b" becomes a&lt;&quot;b&quot;. The unsigned cast keeps UTF-8 bytes, which may be negative as
// plain char, from being taken for control characters.
std::string XmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // XML 1.0 has no way to carry most control characters.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') {
          out += '?';
        } else {
          out += c;
        }
    }
  }
  return out;
}

// Quotes a field only if it holds a separator, a quote or a line break, and doubles the quotes
// inside: a "b", c becomes "a ""b"", c".
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Adds half a millisecond and truncates: 12.3456 gives 12346.1, then 12346, then 12.346. A missing
// value becomes null, so it can't be mistaken for 0.
nlohmann::json Seconds(std::optional<double> value) {
  if (!value) return nullptr;
  // Milliseconds are all the console timing can vouch for.
  return static_cast<double>(static_cast<long long>(*value * 1000.0 + 0.5)) / 1000.0;
}

nlohmann::json RecordJson(const CycleRecord& record) {
  nlohmann::json row = {
      {"cycle", record.number},
      {"outcome", std::string(OutcomeName(record.outcome))},
      {"boot_time_s", Seconds(record.boot_time)},
      {"prompts", record.prompts},
      {"began_at_s", Seconds(record.began_at)},
      {"ended_at_s", Seconds(record.ended_at)},
  };
  // The key is left out when there is no reason, so readers must not expect it in every row.
  if (!record.reason.empty()) row["reason"] = record.reason;
  return row;
}

// The minimum and maximum are plain numbers even when no boot was timed, so boots_timed decides
// whether they are written or replaced by null.
nlohmann::json SummaryJson(const Summary& summary) {
  nlohmann::json json = {
      {"cycles", summary.cycles},
      {"resets", summary.resets},
      {"stopped", summary.stopped},
      {"hangs", summary.hangs},
      {"anomalies", summary.anomalies},
      {"boot_time_s",
       {{"min", Seconds(summary.boots_timed ? std::optional(summary.boot_min) : std::nullopt)},
        {"mean", Seconds(summary.MeanBoot())},
        {"max", Seconds(summary.boots_timed ? std::optional(summary.boot_max) : std::nullopt)}}},
      {"stop", {{"requested", summary.stop_requested}, {"confirmed", summary.stop_confirmed}}},
      {"unfinished_cycle",
       summary.unfinished_cycle ? nlohmann::json(*summary.unfinished_cycle) : nlohmann::json(nullptr)},
      {"end", summary.end},
      {"elapsed_s", Seconds(summary.elapsed)},
      {"passed", summary.Passed()},
  };
  if (!summary.report_error.empty()) json["report_error"] = summary.report_error;
  return json;
}

// An earlier report at this path is emptied here, before the first row exists.
bool Open(std::ofstream& file, const std::string& path, std::string& error) {
  file.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!file) error = "cannot write " + path;
  return static_cast<bool>(file);
}

// A file written in pieces: a failed write leaves the stream bad for good.
class StreamedReport : public ReportWriter {
 public:
  using ReportWriter::ReportWriter;
  bool Healthy() const override { return file_.good(); }

 protected:
  // The first write shows whether the file takes data at all (a full disk, /dev/full).
  bool Flushed(std::string& error) {
    file_.flush();
    if (!file_) error = "cannot write " + path();
    return static_cast<bool>(file_);
  }
  // Closing writes out what is still buffered and does not clear earlier errors, so the result
  // covers the whole document.
  bool Close() {
    file_.close();
    return !file_.fail();
  }
  std::ofstream file_;
};

class JsonReport : public StreamedReport {
 public:
  using StreamedReport::StreamedReport;
  bool Start(const ReportContext& context, std::string& error) {
    if (!Open(file_, path(), error)) return false;
    nlohmann::json head = {
        {"tool", "cycle-monitor"},
        {"source", context.source},
        {"started_at", context.started_at},
        {"cycles_wanted", context.cycles_wanted ? nlohmann::json(*context.cycles_wanted) : nlohmann::json(nullptr)}};
    // The header fields, then the cycles array streamed row by row.
    std::string text = head.dump();
    // Drops the closing brace of the dumped object, so that the cycles and the summary become
    // further members of it. Finish writes the brace back.
    text.pop_back();
    file_ << text << ",\n\"cycles\": [";
    return Flushed(error);
  }
  void Add(const CycleRecord& record) override {
    // The comma goes before each row but the first, so the array is well formed whenever it is
    // closed, even with no rows.
    file_ << (rows_++ ? ",\n  " : "\n  ") << RecordJson(record).dump();
    file_.flush();
  }
  bool Finish(const Summary& summary) override {
    // Closes the array and the outer object; until then the file is not complete JSON.
    file_ << "\n],\n\"summary\": " << SummaryJson(summary).dump(2) << "\n}\n";
    return Close();
  }

 private:
  std::uint64_t rows_ = 0;
};

class CsvReport : public StreamedReport {
 public:
  using StreamedReport::StreamedReport;
  bool Start(std::string& error) {
    if (!Open(file_, path(), error)) return false;
    file_ << "cycle,outcome,boot_time_s,prompts,reason,began_at_s,ended_at_s\n";
    return Flushed(error);
  }
  void Add(const CycleRecord& record) override {
    char times[96];
    // The two times are the last columns, so they are formatted together and written after the
    // reason.
    std::snprintf(times, sizeof times, "%.3f,%.3f", record.began_at, record.ended_at);
    // Stays empty when the cycle has no boot time, which keeps it apart from a measured 0.000.
    std::string boot;
    if (record.boot_time) {
      char text[32];
      std::snprintf(text, sizeof text, "%.3f", *record.boot_time);
      boot = text;
    }
    // The order here must follow the header line written by Start.
    file_ << record.number << ',' << OutcomeName(record.outcome) << ',' << boot << ',' << PromptsText(record) << ','
          << CsvField(record.reason) << ',' << times << '\n';
    file_.flush();
  }
  bool Finish(const Summary&) override { return Close(); }
};

// The testsuite's counts are known only at the end: its opening tag is
// written padded and rewritten in place when the run is over.
class JunitReport : public StreamedReport {
 public:
  // The full width of the opening tag, padding and closing bracket included. Both writes of the
  // tag must have this length.
  static constexpr std::size_t kTagWidth = 200;
  using StreamedReport::StreamedReport;

  bool Start(const ReportContext& context, std::string& error) {
    if (!Open(file_, path(), error)) return false;
    // Kept because Finish builds the tag again and needs the start time.
    context_ = context;
    file_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
    // Taken just before the tag is written; Finish seeks back to this place.
    tag_at_ = file_.tellp();
    file_ << SuiteTag(Summary{}) << '\n';
    return Flushed(error);
  }
  void Add(const CycleRecord& record) override {
    char time[32];
    // A cycle that ends before it began is reported as 0.000, never as a negative duration.
    std::snprintf(time, sizeof time, "%.3f", std::max(0.0, record.ended_at - record.began_at));
    file_ << "  <testcase classname=\"reboot-cycle\" name=\"cycle " << record.number << "\" time=\"" << time << "\">";
    const std::string detail = std::string("outcome ") + std::string(OutcomeName(record.outcome)) + ", boot time " +
                               FormatSeconds(record.boot_time) + ", prompts " + PromptsText(record);
    if (IsFailure(record.outcome)) {
      file_ << "\n    <failure type=\"" << OutcomeName(record.outcome) << "\" message=\"" << XmlEscape(record.reason)
            << "\">" << XmlEscape(detail) << "</failure>\n  ";
    } else {
      file_ << "<system-out>" << XmlEscape(detail) << "</system-out>";
    }
    file_ << "</testcase>\n";
    file_.flush();
  }
  bool Finish(const Summary& summary) override {
    // A requested stop is a test case of its own, which SuiteTag adds to the count of tests.
    if (summary.stop_requested) {
      file_ << "  <testcase classname=\"reboot-cycle\" name=\"stop\">";
      if (!summary.stop_confirmed) {
        file_ << "<failure type=\"stop\" message=\"the stop by ESC was not confirmed\"/>";
      }
      file_ << "</testcase>\n";
    }
    file_ << "</testsuite>\n</testsuites>\n";
    // The tail is written first, then the tag is replaced. As the new tag is exactly as long as
    // the old one, the line break and the rows after it stay intact.
    file_.seekp(tag_at_);
    file_ << SuiteTag(summary);
    return Close();
  }

 private:
  std::string SuiteTag(const Summary& summary) const {
    // With 10 cycles, 1 hang, no anomalies and a requested stop that was not confirmed, this gives
    // 11 tests and 2 failures.
    const std::uint64_t tests = summary.cycles + (summary.stop_requested ? 1 : 0);
    const std::uint64_t failures =
        summary.hangs + summary.anomalies + (summary.stop_requested && !summary.stop_confirmed ? 1 : 0);
    // One byte more than the tag for the terminating null; snprintf cuts off whatever does not
    // fit.
    char text[kTagWidth + 1];
    std::snprintf(text, sizeof text,
                  "<testsuite name=\"reboot-cycle\" tests=\"%llu\" failures=\"%llu\" errors=\"0\" "
                  "time=\"%.3f\" timestamp=\"%s\"",
                  static_cast<unsigned long long>(tests), static_cast<unsigned long long>(failures), summary.elapsed,
                  XmlEscape(context_.started_at.substr(0, 32)).c_str());
    std::string tag = text;
    // Pads to 199 characters, and the bracket makes 200. Spaces before the bracket are allowed in
    // XML.
    tag.resize(kTagWidth - 1, ' ');
    return tag + ">";
  }

  std::streampos tag_at_;
  ReportContext context_;
};

}  // namespace

std::unique_ptr<ReportWriter> OpenJsonReport(const std::string& path, const ReportContext& context,
                                             std::string& error) {
  // Held by its concrete type because Start is not part of ReportWriter. On failure the writer is
  // destroyed here, which closes its file.
  auto report = std::make_unique<JsonReport>(path);
  if (!report->Start(context, error)) return nullptr;
  return report;
}

// Takes no context, since the CSV has only the header line and the cycles' rows.
std::unique_ptr<ReportWriter> OpenCsvReport(const std::string& path, std::string& error) {
  auto report = std::make_unique<CsvReport>(path);
  if (!report->Start(error)) return nullptr;
  return report;
}

std::unique_ptr<ReportWriter> OpenJunitReport(const std::string& path, const ReportContext& context,
                                              std::string& error) {
  auto report = std::make_unique<JunitReport>(path);
  if (!report->Start(context, error)) return nullptr;
  return report;
}

}  // namespace cycle_monitor
