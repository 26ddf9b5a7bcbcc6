/*
 * Builds the HTML page of a run from its summary and the cycles gathered in HtmlRunData.
 * HtmlRunData::Add keeps a point for each cycle and details for a limited number of failures;
 * WritePage then writes the summary, the plot's containers, the failure table and, last, the data
 * and scripts that draw the plots. The page is assembled in memory before it goes to a ReportFile.
 * HtmlReport does this for a run in progress, as Start, then Add per cycle, then
 * WriteSummaryAndClose, while WriteHtmlReport does it in one call from data already collected.
 */
#include "tools/cycle-monitor/evidence/html_report.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include "tools/cycle-monitor/evidence/cycle_text.h"
#include "tools/cycle-monitor/evidence/markup_text.h"
#include "tools/cycle-monitor/evidence/page_assets.h"
#include "tools/cycle-monitor/evidence/report_file.h"
#include "tools/cycle-monitor/evidence/time_text.h"

namespace cycle_monitor {
namespace {

// A failed cycle's log in the table: its last lines, enough to see how it ended.
constexpr std::size_t kLogTailBytes = 4096;
// Both limits apply: the byte limit bounds what is read, then the line limit trims what is left.
constexpr std::size_t kLogTailLines = 40;
// Logs past this many failed cycles stay in the log directory: the page
// stays a few megabytes when a run fails thousands of times.
constexpr std::size_t kMaxLogsShown = 100;

// The last lines of a failed cycle's log, or nullopt when there is none.
std::optional<std::string> LogTail(const std::string& path) {
  // Opened at its end, so that tellg() gives the size and only the tail has to be read.
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return std::nullopt;
  const std::streamoff size = file.tellg();
  const std::streamoff from = std::max<std::streamoff>(0, size - static_cast<std::streamoff>(kLogTailBytes));
  file.seekg(from);
  std::string tail(static_cast<std::size_t>(size - from), '\0');
  file.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  // Keeps only the bytes that were really read, should the read come up short of the size measured
  // above.
  tail.resize(static_cast<std::size_t>(file.gcount()));
  if (from > 0) {
    // Cut mid-line: start at the next whole line.
    const std::size_t newline = tail.find('\n');
    // A tail with no newline at all is one very long line, and its cut-off end is kept rather than
    // nothing.
    if (newline != std::string::npos) tail.erase(0, newline + 1);
  }
  std::size_t lines = 0;
  // Counts newlines backwards. The one that ends the text is skipped, since it closes the last
  // line rather than starting another; the fortieth of the others sits just before the last forty
  // lines, and everything up to and including it goes.
  for (std::size_t at = tail.size(); at > 0; --at) {
    if (tail[at - 1] == '\n' && at != tail.size() && ++lines == kLogTailLines) {
      tail.erase(0, at);
      break;
    }
  }
  return tail;
}

// The cycles as columns, for the page's script: compact at 100,000 cycles.
void WritePlotData(std::ostream& out, const HtmlRun& run, const HtmlRunData& data) {
  // The columns are parallel: position i in "cycle", "boot_ms" and "outcome" is the same cycle, so
  // the three loops must walk the same points in the same order. The numbers in "outcome" match
  // the "index" given with each name in "outcomes".
  out << "{\"outcomes\":[";
  bool first = true;
  for (const OutcomeCount& row : kOutcomeCounts) {
    out << (first ? "" : ",") << "{\"name\":" << ScriptJson(std::string(OutcomeName(row.outcome)))
        << ",\"index\":" << static_cast<int>(row.outcome)
        << ",\"failed\":" << (IsFailure(row.outcome) ? "true" : "false") << "}";
    first = false;
  }
  out << "],\n\"cycle\":[";
  for (std::size_t i = 0; i < data.points().size(); ++i) out << (i ? "," : "") << data.points()[i].number;
  out << "],\n\"boot_ms\":[";
  for (std::size_t i = 0; i < data.points().size(); ++i) {
    const std::int32_t boot = data.points()[i].boot_ms;
    out << (i ? "," : "");
    if (boot < 0) {
      // The stored -1 becomes null, so the script cannot take an unmeasured boot for a time.
      out << "null";
    } else {
      out << boot;
    }
  }
  out << "],\n\"outcome\":[";
  for (std::size_t i = 0; i < data.points().size(); ++i) {
    out << (i ? "," : "") << static_cast<int>(data.points()[i].outcome);
  }
  // Keyed by cycle number, and only for failures whose details were kept; a later failure still
  // has its point and outcome in the columns.
  nlohmann::json reasons = nlohmann::json::object();
  for (const auto& failure : data.failures()) reasons[std::to_string(failure.number)] = failure.reason;
  const auto mean = run.summary.MeanBoot();
  out << "],\n\"reasons\":" << ScriptJson(reasons)
      << ",\n\"mean_s\":" << (mean ? ScriptJson(*mean) : std::string("null")) << "}";
}

// Name and value both pass through MarkupText here, so callers hand over plain text; text escaped
// beforehand would be escaped twice.
void WriteFact(std::ostream& out, std::string_view name, const std::string& value) {
  out << "<tr><th>" << MarkupText(name) << "</th><td>" << MarkupText(value) << "</td></tr>\n";
}

void WriteSummary(std::ostream& out, const HtmlRun& run, const HtmlRunData& data) {
  const Summary& s = run.summary;
  const char* verdict = run.passed ? "passed" : "failed";
  out << "<header class=\"verdict " << verdict << "\"><h1 id=\"verdict\">" << (run.passed ? "PASSED" : "FAILED")
      << "</h1><p>" << MarkupText(Counted(s.cycles, "cycle", "cycles")) << " on " << MarkupText(run.context.source)
      << "</p></header>\n";
  out << "<section id=\"summary\"><h2>Summary</h2><table class=\"facts\">\n";
  WriteFact(out, "ran on", run.context.source);
  WriteFact(out, "started", run.context.started_at.empty() ? "-" : run.context.started_at);
  WriteFact(out, "took", HoursMinutesSeconds(s.elapsed));
  WriteFact(out, "cycles asked",
            run.context.cycles_wanted ? std::to_string(*run.context.cycles_wanted) : "until stopped");
  WriteFact(out, "cycles done", std::to_string(s.cycles));
  // row.count is a pointer to a member of Summary, so a row added to kOutcomeCounts shows up here
  // without further change.
  for (const OutcomeCount& row : kOutcomeCounts) WriteFact(out, row.label, std::to_string(s.*row.count));
  WriteFact(out, "boot time", BootTimesText(s));
  WriteFact(out, "stop", !s.stop_requested ? "not asked for" : s.stop_confirmed ? "confirmed" : "NOT confirmed");
  if (s.unfinished_cycle) {
    WriteFact(out, "unfinished", "cycle " + std::to_string(*s.unfinished_cycle) + " was still running at the end");
  }
  WriteFact(out, "end", s.end.empty() ? "-" : s.end);
  if (!s.write_error.empty()) WriteFact(out, "write error", s.write_error);
  // The full count, which can be larger than the number of rows in the failure table.
  WriteFact(out, "failed cycles", std::to_string(data.failure_count()));
  out << "</table></section>\n";
}

void WriteFailures(std::ostream& out, const HtmlRun& run, const HtmlRunData& data) {
  out << "<section id=\"failures\"><h2>Failed cycles</h2>\n";
  if (data.failure_count() == 0) {
    out << "<p id=\"no-failures\" class=\"none\">No cycle failed: "
        << (run.summary.cycles == 1 ? std::string("the one cycle")
                                    : "every one of the " + Counted(run.summary.cycles, "cycle", "cycles"))
        << " ended in a reset or a confirmed stop.</p></section>\n";
    return;
  }
  out << "<table id=\"failure-table\"><thead><tr><th>cycle</th><th>boot time</th><th>outcome</th><th>reason</th>"
         "<th>end of its console log</th></tr></thead><tbody>\n";
  // Counts the logs printed, not the rows: a failed cycle without a log uses up none of the
  // kMaxLogsShown places.
  std::size_t shown = 0;
  for (const auto& failure : data.failures()) {
    out << "<tr class=\"" << MarkupText(OutcomeName(failure.outcome)) << "\"><td>" << failure.number << "</td><td>"
        << MarkupText(SecondsWithUnit(failure.boot_time)) << "</td><td>" << MarkupText(OutcomeName(failure.outcome))
        << "</td><td>" << MarkupText(failure.reason) << "</td><td>";
    std::optional<std::string> tail;
    const std::string& log_dir = run.context.log_dir;
    if (!log_dir.empty() && shown < kMaxLogsShown) {
      tail = LogTail(CycleLogPath(log_dir, failure.number, OutcomeName(failure.outcome)));
    }
    // With the limit reached, LogTail is no longer called and `tail` stays empty, so the cell's
    // text is chosen from the reason: no directory, limit reached, or no log found.
    if (tail) {
      ++shown;
      out << "<pre class=\"log\">" << MarkupText(*tail) << "</pre>";
    } else {
      out << "<span class=\"none\">"
          << (log_dir.empty()          ? "no log directory was given"
              : shown >= kMaxLogsShown ? "in the log directory"
                                       : "no log kept")
          << "</span>";
    }
    out << "</td></tr>\n";
  }
  out << "</tbody></table>\n";
  // With 2500 failures the table holds the first 2000 and this line reports the other 500.
  if (data.failure_count() > data.failures().size()) {
    const std::uint64_t more = data.failure_count() - data.failures().size();
    out << "<p class=\"none\">" << Counted(more, "more failed cycle is", "more failed cycles are")
        << " in the plot and the JSON report.</p>\n";
  }
  out << "</section>\n";
}

// The order at the end matters: the data element and Chart.js come before the page's own script,
// which runs as soon as it is parsed and can find only what precedes it. The data has a JSON type,
// so the browser leaves it as text for that script to read.
void WritePage(std::ostream& out, const HtmlRun& run, const HtmlRunData& data) {
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << "<title>reboot-stress " << (run.passed ? "passed" : "FAILED") << ": "
      << Counted(run.summary.cycles, "cycle", "cycles") << " on " << MarkupText(run.context.source)
      << "</title>\n<style>\n"
      << ReportPageStyle() << "</style></head>\n<body>\n";
  WriteSummary(out, run, data);
  out << "<section id=\"plot\"><h2>Boot time per cycle</h2>\n"
         "<p class=\"hint\">Drag across the plot to zoom in, double-click or <button id=\"zoom-reset\" "
         "type=\"button\">show all</button> to zoom out; hover a point for its cycle. Failed cycles are marked "
         "by outcome; one whose boot never showed a prompt sits above the slowest boot.</p>\n"
         "<div class=\"chart\"><canvas id=\"boot-plot\"></canvas><div id=\"zoom-band\"></div></div></section>\n"
         "<section id=\"histogram\"><h2>Boot times</h2>\n"
         "<div class=\"chart short\"><canvas id=\"boot-histogram\"></canvas></div></section>\n";
  WriteFailures(out, run, data);
  out << "<footer>Written by cycle-monitor. Plotted with Chart.js, inlined: the page fetches nothing. "
         "<span id=\"draw-time\"></span></footer>\n"
      << "<noscript><p>The plots need JavaScript; the summary and the table do not.</p></noscript>\n"
      << "<script id=\"run-data\" type=\"application/json\">";
  // Written without MarkupText, because a script element's content is not entity-decoded;
  // ScriptJson escapes the strings in it instead.
  WritePlotData(out, run, data);
  out << "</script>\n<script>\n"
      << ChartJsSource() << "\n</script>\n<script>\n"
      << ReportPageScript() << "\n</script>\n</body></html>\n";
}

// Holds the run's cycles in memory and writes the real page only when the summary arrives.
class HtmlReport : public ReportWriter {
 public:
  // The file is opened (and held) at once and a placeholder stands in it
  // until the end, so an unwritable path is refused before the run.
  // Standard output, unless it is a file, gets the page only.
  bool Start(const std::string& path, const ReportContext& context) {
    run_.context = context;
    std::ostringstream page;
    page << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>reboot-stress: running</title>"
            "</head><body><h1>The run on "
         << MarkupText(run_.context.source)
         << " has not finished</h1><p>cycle-monitor writes this report when the run ends.</p></body></html>\n";
    if (!file_.Open(path)) return false;
    // The placeholder is skipped for a standard output that cannot seek, because it could not be
    // taken back once written.
    return (!file_.seekable() && file_.standard_output()) || file_.Append(page.str());
  }
  bool Add(const CycleRecord& record) override {
    // Nothing is written here, so there is no write that could fail before the end.
    data_.Add(record);
    return true;
  }
  bool WriteSummaryAndClose(const Summary& summary) override {
    run_.summary = summary;
    // The verdict comes from the summary here, whereas WriteHtmlReport prints whatever `passed`
    // its caller set.
    run_.passed = summary.Passed();
    std::ostringstream page;
    WritePage(page, run_, data_);
    // The finished page replaces the placeholder, which stays in place until the page has been
    // built. The first step that fails skips the rest, and error() passes on the file's account of
    // it.
    return file_.Truncate(0) && file_.Append(page.str()) && file_.Close();
  }
  std::string error() const override { return file_.error(); }

 private:
  ReportFile file_;
  HtmlRun run_;
  HtmlRunData data_;
};

}  // namespace

// A boot of 4.1 s is stored as 4100. The cap is applied before the narrowing cast, so a time
// beyond the 32-bit range becomes the largest value instead of a meaningless one.
void HtmlRunData::Add(const CycleRecord& record) {
  std::int32_t boot_ms = -1;
  if (record.boot_time) {
    boot_ms = static_cast<std::int32_t>(std::min(std::llround(*record.boot_time * 1000.0), 2147483647LL));
  }
  points_.push_back({record.number, boot_ms, record.outcome});
  if (!IsFailure(record.outcome)) return;
  // The count goes on after the details stop at kMaxFailureDetails; WriteFailures relies on the
  // difference.
  ++failure_count_;
  if (failures_.size() < kMaxFailureDetails) {
    failures_.push_back({record.number, record.boot_time, record.outcome, record.reason});
  }
}

std::string ScriptJson(const nlohmann::json& value) {
  // The replace handler swaps invalid UTF-8 for the replacement character; the default one would
  // throw, and a stray console byte would cost the whole page.
  const std::string json = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    // These occur only inside strings, where \u escapes mean the same.
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";  // line breaks to older scripts
      // The character takes three bytes; the loop's own step covers the first.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Builds the page before opening the file, then stops at the first step that fails and copies the
// file's error to the caller.
bool WriteHtmlReport(const std::string& path, const HtmlRun& run, const HtmlRunData& data, std::string& error) {
  std::ostringstream page;
  WritePage(page, run, data);
  ReportFile file;
  if (file.Open(path) && file.Append(page.str()) && file.Close()) return true;
  error = file.error();
  return false;
}

std::unique_ptr<ReportWriter> OpenHtmlReport(const std::string& path, const ReportContext& context,
                                             std::string& error) {
  return OpenReport<HtmlReport>(path, context, error);
}

}  // namespace cycle_monitor
