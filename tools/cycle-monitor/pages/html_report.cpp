/*
 * Renders one run of reboot cycles as a single HTML page, by two routes that meet in WritePage.
 * HtmlReport gathers a live run record by record and writes the page once the summary arrives;
 * WriteHtmlReport takes a run that is already gathered. WritePage has ExamineRun judge the run
 * once, streams the sections in reading order and ends with the data the page's script draws from.
 * Element ids and the JSON keys of WritePlotData tie markup and script together, so they must
 * change together. Text from the run goes through MarkupText in the markup and through ScriptJson
 * in the data.
 */
#include "tools/cycle-monitor/pages/html_report.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/cycle-monitor/evidence/cycle_log_path.h"
#include "tools/cycle-monitor/evidence/cycle_text.h"
#include "tools/cycle-monitor/evidence/markup_text.h"
#include "tools/cycle-monitor/evidence/report_file.h"
#include "tools/cycle-monitor/evidence/time_text.h"
#include "tools/cycle-monitor/pages/html_page.h"
#include "tools/cycle-monitor/pages/page_assets.h"
#include "tools/cycle-monitor/pages/triage_notes.h"
#include "tools/cycle-monitor/runs/run_findings.h"

namespace cycle_monitor {
namespace {

// A failed cycle's log in the table: its last lines, enough to see how it ended.
constexpr std::size_t kLogTailBytes = 4096;
// Both limits apply: LogTail cuts to the last 4096 bytes first and to 40 lines after that, so a
// log with long lines shows fewer than 40.
constexpr std::size_t kLogTailLines = 40;
// Logs past this many failed cycles stay in the log directory: the page
// stays a few megabytes when a run fails thousands of times.
constexpr std::size_t kMaxLogsShown = 100;

// The firmware's terminal commands (ESC [ ... final byte: clear the screen,
// move the cursor, colours) taken out of an excerpt: they say nothing to a
// reader, and their ESC would show as a picture most fonts draw as a box.
std::string WithoutTerminalCommands(std::string text) {
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    // For ESC [ 2 J, end starts at the 2, steps over it as a parameter byte and stops at J, a
    // final byte. Setting at to end lets the loop's own step move past J, so nothing of the
    // command is kept.
    if (text[at] == '\x1b' && at + 1 < text.size() && text[at + 1] == '[') {
      std::size_t end = at + 2;
      while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x20 &&
             static_cast<unsigned char>(text[end]) <= 0x3f) {
        ++end;
      }
      // A command with no valid final byte, such as one cut off by the end of the text, is not
      // dropped: its ESC is kept like an ordinary character and scanning goes on at the next byte.
      if (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x40 &&
          static_cast<unsigned char>(text[end]) <= 0x7e) {
        at = end;
        continue;
      }
    }
    kept += text[at];
  }
  return kept;
}

// The last lines of a failed cycle's log, or nullopt when there is none.
std::optional<std::string> LogTail(const std::string& path) {
  // Opened at its end, so that tellg gives the size; binary, so that offsets are counted in real
  // bytes.
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return std::nullopt;
  const std::streamoff size = file.tellg();
  // A log of 10,000 bytes is read from offset 5,904; one of 3,000 bytes is read from 0, and its
  // first line is then known to be whole.
  const std::streamoff from = std::max<std::streamoff>(0, size - static_cast<std::streamoff>(kLogTailBytes));
  file.seekg(from);
  std::string tail(static_cast<std::size_t>(size - from), '\0');
  file.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  // Keeps just what was really read, so a short read leaves no zero bytes at the end of the
  // excerpt.
  tail.resize(static_cast<std::size_t>(file.gcount()));
  if (from > 0) {
    // Cut mid-line: start at the next whole line.
    const std::size_t newline = tail.find('\n');
    // With no newline in the excerpt, a single line is longer than the whole excerpt; its end is
    // kept rather than showing nothing.
    if (newline != std::string::npos) tail.erase(0, newline + 1);
  }
  std::size_t lines = 0;
  for (std::size_t at = tail.size(); at > 0; --at) {
    if (tail[at - 1] == '\n' && at != tail.size() && ++lines == kLogTailLines) {
      tail.erase(0, at);
      break;
    }
  }
  return tail;
}

// The cycles as columns, for the page's script: compact at 100,000 cycles.
void WritePlotData(std::ostream& out, const RunRecord& run, const RunCycles& data) {
  // The cycle, boot_ms and outcome arrays each get one entry per point in the same order, so
  // position i means the same cycle in all three. Leaving an entry out of one would shift the rest
  // against the others.
  out << "{\"outcomes\":[";
  bool first = true;
  for (const OutcomeCount& row : kOutcomeCounts) {
    // The index is the enum's numeric value, the same number the outcome column holds, so names
    // and failure flags can be looked up from it without being repeated for each cycle.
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
      // A negative boot time means none was measured. It becomes null to hold its place in the
      // column without being taken for a time.
      out << "null";
    } else {
      out << boot;
    }
  }
  out << "],\n\"outcome\":[";
  for (std::size_t i = 0; i < data.points().size(); ++i) {
    out << (i ? "," : "") << static_cast<int>(data.points()[i].outcome);
  }
  nlohmann::json reasons = nlohmann::json::object();
  for (const auto& failure : data.failures()) reasons[std::to_string(failure.number)] = failure.reason;
  // A cycle the console was away in passed, but says so: its row shows why it has no boot time.
  for (const auto& away : data.away_cycles()) reasons.emplace(std::to_string(away.number), away.reason);
  const auto mean = run.summary.MeanBoot();
  const auto bins = HistogramBins(run.summary.boot_times);
  const auto& max_boot = run.context.limits.max_boot_time;
  // This is the number of failures held with a reason, which can be smaller than the number of
  // failed cycles; WriteFailures tells the reader of the same gap.
  out << "],\n\"reasons\":" << ScriptJson(reasons) << ",\n\"reasons_kept\":" << data.failures().size()
      << ",\n\"mean_s\":" << (mean ? ScriptJson(*mean) : std::string("null"))
      << ",\n\"max_boot_s\":" << (max_boot ? ScriptJson(*max_boot) : std::string("null"))
      << ",\n\"histogram_bins\":" << (bins ? std::to_string(*bins) : std::string("null")) << "}";
}

// "4: the 3 asked for, then cycle 4, the one ESC stopped": the stopped cycle
// is counted, and said to be the extra one.
std::string CyclesDoneText(const RunRecord& run, const RunCycles& data) {
  const Summary& s = run.summary;
  std::string text = std::to_string(s.cycles);
  if (s.stopped == 0) return text;
  // Ends up as the number of the last stopped cycle, and is used only when exactly one was
  // stopped.
  std::uint64_t stopped_cycle = 0;
  for (const RunCycles::Point& point : data.points()) {
    if (point.outcome == Outcome::kStopped) stopped_cycle = point.number;
  }
  // With 4 cycles done and 1 stopped, full is 3. If 3 were asked for, the text says "the 3 asked
  // for"; with any other number wanted, or none, it says "3 full cycles".
  const std::uint64_t full = s.cycles - s.stopped;
  const bool as_asked = run.context.cycles_wanted && *run.context.cycles_wanted == full;
  text += ": " + (as_asked ? "the " + std::to_string(full) + " asked for" : Counted(full, "full cycle", "full cycles"));
  if (s.stopped == 1) return text + ", then cycle " + std::to_string(stopped_cycle) + ", the one ESC stopped";
  return text + " and " + std::to_string(s.stopped) + " that ESC stopped";
}

// How the run ended and what became of the stop, said once.
std::string EndText(const Summary& s) {
  const std::string end = s.end.empty() ? "-" : s.end;
  // The order of these tests matters: each one relies on those before it, and the last line is
  // reached only when a stop was asked for and tried but not confirmed. Where the end text already
  // contains the outcome of the stop, nothing is added, so it is not said twice.
  if (!s.stop_requested) return end + " (no stop was asked for)";
  if (s.stop_confirmed) return end.find("stop confirmed") != std::string::npos ? end : end + "; the stop was confirmed";
  if (!s.stop_attempted) return end + " (before the stop was tried)";
  return end.find("not confirmed") != std::string::npos ? end : end + "; the stop by ESC was NOT confirmed";
}

// "firmware 1.2.3 · cycle-monitor 1.0.0 on host lab7": what a reader of a
// bug needs first, under the verdict.
std::string ProvenanceLine(const ReportContext& context) {
  std::vector<std::string> parts;
  if (const auto firmware = context.meta.find("firmware"); firmware != context.meta.end()) {
    parts.push_back("firmware " + firmware->second);
  }
  if (!context.tool_version.empty()) {
    // The host is named here only along with the tool's version; WriteProvenance lists it on its
    // own row either way.
    parts.push_back("cycle-monitor " + context.tool_version + (context.host.empty() ? "" : " on " + context.host));
  }
  std::string line;
  for (const std::string& part : parts) line += (line.empty() ? "" : " \u00b7 ") + part;
  return line;
}

void WriteHeader(std::ostream& out, const RunRecord& run, const RunFindings& findings) {
  // Running is tested before passed, here and in the page's title, so an unfinished run is never
  // shown with a final verdict.
  const char* verdict = findings.running ? "running" : findings.passed ? "passed" : "failed";
  out << "<header class=\"verdict " << verdict << "\"><h1 id=\"verdict\">"
      << (findings.running  ? "RUNNING"
          : findings.passed ? "PASSED"
                            : "FAILED")
      << "</h1><p>";
  if (run.context.name) out << "<b id=\"run-name\">" << MarkupText(*run.context.name) << "</b>: ";
  out << MarkupText(Counted(run.summary.cycles, "cycle", "cycles")) << " on " << MarkupText(run.context.source)
      << "</p></header>\n";
  const std::string provenance = ProvenanceLine(run.context);
  if (!provenance.empty()) out << "<p id=\"provenance\" class=\"provenance\">" << MarkupText(provenance) << "</p>\n";
  if (findings.claim_contradicted) {
    out << "<p id=\"contradiction\" class=\"warning\">The report says this run passed; its own cycles and summary "
           "say it failed: "
        << MarkupText(findings.why) << ".</p>\n";
  }
}

// "a hang after 120 s without a prompt; ESC's stop holds after 10 s of
// quiet; a boot over 60 s fails its cycle": what the run held its cycles to.
std::string LimitsText(const RunLimits& limits) {
  std::string text = "a hang after " + NumberAsTyped(limits.hang_timeout) +
                     " s without a prompt; ESC's stop holds after " + NumberAsTyped(limits.stop_timeout) +
                     " s of quiet; ";
  text += limits.max_boot_time
              ? "a boot over " + NumberAsTyped(*limits.max_boot_time) + " s fails its cycle (slow boot)"
              : "no limit on a boot's time";
  if (limits.duration) text += "; stop after " + HoursMinutesSeconds(*limits.duration);
  return text;
}

// Who and what ran, as far as the report knows.
void WriteProvenance(std::ostream& out, const ReportContext& context) {
  if (context.name) WriteFact(out, "run name", *context.name);
  for (const auto& [key, value] : context.meta) WriteFact(out, key, value);
  WriteFact(out, "ran on", context.source);
  if (context.qemu) {
    WriteFact(out, "image SHA-256", context.qemu->image_sha256.empty() ? "-" : context.qemu->image_sha256);
    WriteFact(out, "firmware files", context.qemu->firmware_code + (context.qemu->secure_boot ? " (Secure Boot)" : ""));
  }
  if (!context.host.empty()) WriteFact(out, "host", context.host);
  if (!context.tool_version.empty()) WriteFact(out, "tool", "cycle-monitor " + context.tool_version);
  WriteFact(out, "started", context.started_at.empty() ? "-" : context.started_at);
}

// Each outage listed with the cycles it fell in: "at 34.114 s for 7.800 s, in
// cycles 4 and 5".
std::string OutagesWithTheirCycles(const Summary& s, const RunCycles& data) {
  return OutagesList(s, [&data](const ConsoleOutage& outage) -> std::string {
    std::vector<std::uint64_t> cycles;
    for (const RunCycles::AwayCycle& away : data.away_cycles()) {
      // Two spans overlap when each begins no later than the other ends. An outage at 34.114 s for
      // 7.800 s ends at 41.914 s: a cycle from 40 s to 60 s is listed, one that begins at 42 s is
      // not.
      if (away.began_at <= outage.at + outage.length && away.ended_at >= outage.at) cycles.push_back(away.number);
    }
    if (cycles.empty()) return "";
    if (cycles.size() == 1) return ", in cycle " + std::to_string(cycles.front());
    // Two cycles are joined by "and"; three or more are given as a range from first to last, so 4,
    // 5 and 6 read "in cycles 4 to 6".
    return ", in cycles " + std::to_string(cycles.front()) + (cycles.size() == 2 ? " and " : " to ") +
           std::to_string(cycles.back());
  });
}

void WriteSummary(std::ostream& out, const RunRecord& run, const RunCycles& data, const RunFindings& findings) {
  const Summary& s = run.summary;
  // The overview div opened here holds the summary and the boot times together, so both ways out
  // of this method have to close it.
  out << "<div class=\"overview\"><section id=\"summary\"><h2>Summary</h2><table class=\"facts\">\n";
  WriteProvenance(out, run.context);
  WriteFact(out, "took", HoursMinutesSeconds(s.elapsed));
  WriteFact(out, "limits", LimitsText(run.context.limits));
  WriteFact(out, "cycles asked",
            run.context.cycles_wanted ? std::to_string(*run.context.cycles_wanted) : "until stopped");
  WriteFact(out, "cycles done", CyclesDoneText(run, data));
  // Each table entry carries a pointer to its counter in Summary, so an outcome added to
  // kOutcomeCounts gets its row here, its entry in the plot data and, if it is a failure, its
  // triage note.
  for (const OutcomeCount& row : kOutcomeCounts) WriteFact(out, row.label, std::to_string(s.*row.count));
  WriteFact(out, "failed cycles", FailureRateText(s) + ", one-sided Clopper-Pearson bound");
  if (!s.device_baseline.empty()) {
    WriteFact(out, "device baseline", s.device_baseline + " (" + s.device_baseline_from + ")");
  }
  if (s.unfinished_cycle) {
    WriteFact(out, "unfinished", "cycle " + std::to_string(*s.unfinished_cycle) + " was still running at the end");
  }
  if (s.console_outage_count) {
    WriteFact(out, "console away",
              Counted(s.console_outage_count, "time", "times") + ", " + SecondsWithUnit(s.console_away) +
                  " in all: " + OutagesWithTheirCycles(s, data) +
                  ". What the console showed meanwhile is lost; the cycles it fell in say so and are left out of "
                  "the boot times");
  }
  WriteFact(out, "end", EndText(s));
  if (!s.write_error.empty()) WriteFact(out, "write error", s.write_error);
  // The reason is labelled by how the run stands; a run that passed gets neither row.
  if (findings.running) {
    WriteFact(out, "running", findings.why);
  } else if (!findings.passed) {
    WriteFact(out, "failed because", findings.why);
  }
  out << "</table></section>\n<section id=\"boot-stats\"><h2>Boot times</h2>\n";
  if (!findings.boots) {
    // With no timed boot there is no spread to read, so the section is closed here, before
    // findings.boots is dereferenced.
    out << "<p class=\"none\">No boot was timed in this run.</p></section></div>\n";
    return;
  }
  const statistics::Spread& b = *findings.boots;
  out << "<table class=\"facts figures\">\n";
  WriteFact(out, "boots timed", std::to_string(b.count));
  WriteFact(out, "median", SecondsWithUnit(b.median));
  WriteFact(out, "95th percentile", SecondsWithUnit(b.p95));
  WriteFact(out, "99th percentile", SecondsWithUnit(b.p99));
  WriteFact(out, "mean", SecondsWithUnit(b.mean));
  WriteFact(out, "standard deviation", SecondsWithUnit(b.stddev));
  WriteFact(out, "fastest", SecondsWithUnit(b.min));
  WriteFact(out, "slowest", SecondsWithUnit(b.max));
  out << "</table></section></div>\n";
}

// The machine's own figures, only in a run where it gave them: their spread,
// and the cycles whose figures were flagged bogus, with the reasons.
void WriteFirmwareBoot(std::ostream& out, const Summary& s, const RunCycles& data) {
  if (s.firmware_seen == 0) return;
  out << "<section id=\"firmware-boot\"><h2>Boot times by the firmware</h2>\n"
         "<p class=\"hint\">The machine's own figures, from the reset; flagged ones are left out of these figures."
         "</p>\n<table class=\"facts figures\"><thead><tr><th></th><th>cycles</th><th>median</th><th>95th</th>"
         "<th>99th</th><th>mean</th><th>fastest</th><th>slowest</th></tr></thead>\n";
  for (const FirmwareFigure& row : kFirmwareFigures) {
    const std::optional<statistics::Spread> spread = statistics::Describe(s.*row.values);
    // A figure with no spread to describe gets no row, so the table shows only what this machine
    // reported.
    if (!spread) continue;
    out << "<tr><th>" << MarkupText(row.label) << "</th><td>" << spread->count << "</td>";
    for (double value : {spread->median, spread->p95, spread->p99, spread->mean, spread->min, spread->max}) {
      out << "<td>" << MarkupText(MillisecondsWithUnit(value)) << "</td>";
    }
    out << "</tr>\n";
  }
  out << "</table>\n<p id=\"firmware-flagged\">" << s.firmware_flagged << " of "
      << Counted(s.firmware_seen, "cycle", "cycles") << " gave figures flagged bogus"
      << (s.judged_by_firmware ? "; a boot-time limit holds " + Counted(s.judged_by_firmware, "cycle", "cycles") +
                                     " to the firmware's figure, the others to the console's"
                               : std::string())
      << ".</p>\n";
  if (!data.flagged_firmware().empty()) {
    out << "<table id=\"firmware-flagged-table\"><thead><tr><th>cycle</th><th>figures</th><th>flagged</th></tr>"
           "</thead><tbody>\n";
    for (const RunCycles::FlaggedFirmware& flagged : data.flagged_firmware()) {
      // Works on a copy so the flags can be cleared: they have a column of their own, and the
      // stored record must keep them for the loop that joins the reasons below.
      FirmwareBoot figures = flagged.boot;
      figures.flags.clear();
      std::string reasons;
      for (const std::string& flag : flagged.boot.flags) reasons += (reasons.empty() ? "" : ", ") + flag;
      out << "<tr><td>" << flagged.number << "</td><td>" << MarkupText(FirmwareBootText(figures)) << "</td><td>"
          << MarkupText(reasons) << "</td></tr>\n";
    }
    out << "</tbody></table>\n";
  }
  out << "</section>\n";
}

void WriteHistogram(std::ostream& out, const Summary& summary) {
  out << "<section id=\"histogram\"><h2>How boot times spread</h2>\n";
  const std::vector<double>& boots = summary.boot_times;
  if (boots.empty()) {
    out << "<p class=\"none\">No boot was timed in this run.</p></section>\n";
  } else if (!HistogramBins(boots)) {
    out << "<p id=\"no-histogram\" class=\"none\">" << Counted(boots.size(), "boot was", "boots were")
        << " timed: too few for a histogram, which takes " << kMinBootsForHistogram
        << ". With so few, the bars would show where the bins were cut rather than how the boots spread; "
           "the plot above shows every one.</p></section>\n";
  } else {
    // The canvas is written only when HistogramBins gives a number. WritePlotData makes the same
    // call on the same boot times, so histogram_bins is not null whenever there is a canvas to
    // draw on.
    out << "<p class=\"hint\">Bins by the Freedman-Diaconis rule (twice the interquartile range over the cube root "
           "of the count); the bars start at zero.</p>\n"
           "<div class=\"chart short\"><canvas id=\"boot-histogram\"></canvas></div></section>\n";
  }
}

// The notes of each outcome the run's failed cycles had: the page explains
// itself wherever it is attached.
void WriteTriageNotes(std::ostream& out, const Summary& summary) {
  out << "<section id=\"triage\"><h2>What the failed cycles mean</h2>\n";
  for (const OutcomeCount& row : kOutcomeCounts) {
    // Only failures that occurred get a note, so a run whose failures were all of one outcome
    // shows a single one.
    if (!IsFailure(row.outcome) || summary.*row.count == 0) continue;
    const std::string_view outcome = OutcomeName(row.outcome);
    const std::string notes = TriageNotesHtml(outcome);
    // The id comes from TriageAnchor, as do the links in the failure table; building either by
    // hand would break the jump from a failed cycle to its note.
    out << "<div class=\"triage-note\" id=\"" << TriageAnchor(outcome) << "\"><h3>" << MarkupText(outcome) << "</h3>"
        << (notes.empty() ? "<p class=\"none\">No notes for this outcome.</p>" : notes) << "</div>\n";
  }
  out << "</section>\n";
}

void WriteFailures(std::ostream& out, const RunRecord& run, const RunCycles& data) {
  out << "<section id=\"failures\"><h2>Failed cycles</h2>\n";
  // Returning here also leaves out the triage notes, which would have nothing to explain.
  if (data.failure_count() == 0) {
    out << "<p id=\"no-failures\" class=\"none\">No cycle failed: "
        << (run.summary.cycles == 1 ? std::string("the one cycle")
                                    : "every one of the " + Counted(run.summary.cycles, "cycle", "cycles"))
        << " ended in a reset or a confirmed stop.</p></section>\n";
    return;
  }
  out << "<table id=\"failure-table\"><thead><tr><th>cycle</th><th title=\"when its boot began\">began</th>"
         "<th>boot time</th><th>outcome</th><th>reason</th><th>end of its console log</th></tr></thead><tbody>\n";
  // Without a start time that can be parsed, the rows show only the time into the run and no wall
  // clock.
  const std::optional<double> started = ParseUtcTimestamp(run.context.started_at);
  std::size_t shown = 0;
  std::error_code failed;
  // Looked up once for the whole table. The overload with an error code does not throw, so a
  // directory that cannot be examined counts as not there and the page is still written.
  const bool log_dir_there = !run.context.log_dir.empty() && std::filesystem::is_directory(run.context.log_dir, failed);
  for (const auto& failure : data.failures()) {
    const std::string_view outcome = OutcomeName(failure.outcome);
    // Seconds into the run, as the console log marks its lines, and the
    // wall clock, as the lab's other records go.
    out << "<tr class=\"" << MarkupText(outcome) << "\"><td>" << failure.number << "</td><td class=\"began\">"
        << MarkupText(HoursMinutesSeconds(failure.began_at) + " into the run");
    if (started)
      out << "<div class=\"wall-clock\">" << MarkupText(UtcClockText(*started + failure.began_at)) << "</div>";
    out << "</td><td>" << MarkupText(SecondsWithUnit(failure.boot_time)) << "</td><td><a class=\"triage-link\" href=\"#"
        << TriageAnchor(outcome) << "\" title=\"what it means, what to look at, what to attach to a bug\">"
        << MarkupText(outcome) << "</a></td><td>" << MarkupText(failure.reason) << "</td><td>";
    std::optional<std::string> tail;
    const std::string& log_dir = run.context.log_dir;
    // Only logs really shown count towards the limit, so cycles without a log do not use it up.
    // Past it the files are not even opened.
    if (log_dir_there && shown < kMaxLogsShown) {
      tail = LogTail(CycleLogPath(log_dir, failure.number, OutcomeName(failure.outcome)));
    }
    if (tail) {
      ++shown;
      // Terminal commands go first, while their ESC is still a raw byte; once MarkupText has run,
      // the search for it could no longer match.
      out << "<pre class=\"log\">" << MarkupText(WithoutTerminalCommands(*tail)) << "</pre>";
    } else {
      // The limit has to be tested before "no log kept": past it no log was looked for, so the
      // page can only say where the logs are and not that one is missing.
      out << "<span class=\"none\">"
          << (log_dir.empty()          ? std::string("no log directory was given")
              : !log_dir_there         ? "its log directory " + MarkupText(log_dir) + " is not there"
              : shown >= kMaxLogsShown ? "in " + MarkupText(log_dir)
                                       : "no log kept in " + MarkupText(log_dir))
          << "</span>";
    }
    out << "</td></tr>\n";
  }
  out << "</tbody></table>\n";
  // The list of failures may hold fewer than were counted. With 5,000 counted and 1,000 held, the
  // table has 1,000 rows and this line speaks of 4,000 more.
  if (data.failure_count() > data.failures().size()) {
    const std::uint64_t more = data.failure_count() - data.failures().size();
    out << "<p class=\"none\">" << Counted(more, "more failed cycle is", "more failed cycles are")
        << " in the plot and the JSON report.</p>\n";
  }
  out << "</section>\n";
  WriteTriageNotes(out, run.summary);
}

// Every cycle, a page of rows at a time (drawn by the page's script from its data).
void WriteCycleTable(std::ostream& out, const std::string& path, const ReportContext& context) {
  out << "<section id=\"cycles\"><h2>Every cycle</h2>\n<p class=\"hint\">";
  if (!context.csv_path.empty()) {
    // The link is worked out from the page's own path, so it holds as long as the page and the
    // spreadsheet move together.
    out << "All of them as a spreadsheet: <a id=\"csv-link\" href=\"" << MarkupText(LinkFrom(path, context.csv_path))
        << "\">" << MarkupText(std::filesystem::path(context.csv_path).filename().string()) << "</a>. ";
  }
  out << "<label><input id=\"failed-only\" type=\"checkbox\"> failed cycles only</label> "
         "<button id=\"first-page\" type=\"button\">first</button> "
         "<button id=\"previous-page\" type=\"button\">previous</button> <span id=\"page-number\"></span> "
         "<button id=\"next-page\" type=\"button\">next</button> "
         "<button id=\"last-page\" type=\"button\">last</button> "
         "<label>go to cycle <input id=\"go-to-cycle\" type=\"number\" min=\"1\"></label></p>\n"
         "<table id=\"cycle-table\"><thead><tr><th>cycle</th><th>outcome</th><th>boot time</th><th>reason</th>"
         "</tr></thead><tbody></tbody></table></section>\n";
}

void WritePage(std::ostream& out, const std::string& path, const RunRecord& run, const RunCycles& data) {
  // Judged once and handed on, so the title, the header and the summary cannot disagree about the
  // verdict.
  const RunFindings findings = ExamineRun(run);
  WritePageHead(out, std::string("reboot-stress ") +
                         (findings.running  ? "running"
                          : findings.passed ? "passed"
                                            : "FAILED") +
                         ": " + (run.context.name ? *run.context.name + ", " : "") +
                         Counted(run.summary.cycles, "cycle", "cycles") + " on " + run.context.source);
  WriteHeader(out, run, findings);
  WriteSummary(out, run, data, findings);
  out << "<section id=\"plot\"><h2>Boot time per cycle</h2>\n"
         "<p class=\"hint\">Drag across the plot to zoom in, double-click or <button id=\"zoom-reset\" "
         "type=\"button\">show all</button> to zoom out; hover a point for its cycle. Failed cycles are marked "
         "by outcome; one whose boot never showed a prompt sits above the slowest boot. The boot-time axis "
         "says where it starts.</p>\n"
         "<div class=\"chart\"><canvas id=\"boot-plot\"></canvas><div id=\"zoom-band\"></div></div></section>\n";
  WriteHistogram(out, run.summary);
  WriteFirmwareBoot(out, run.summary, data);
  WriteFailures(out, run, data);
  WriteCycleTable(out, path, run.context);
  // The data comes last and is streamed straight into the page, after the canvases and tables that
  // the script fills.
  WritePageEnd(
      out, [&](std::ostream& json) { WritePlotData(json, run, data); }, ReportPageScript());
}

// Writes the page of a run while it is going on. Start comes first and keeps the context, Add
// collects each cycle without touching the file, and WriteSummaryAndClose supplies the summary
// that the page cannot be drawn without. The cycles stay in memory until then.
class HtmlReport : public ReportWriter {
 public:
  // The file is opened (and held) at once and a placeholder stands in it
  // until the end, so an unwritable path is refused before the run.
  // Standard output, unless it is a file, gets the page only.
  bool Start(const std::string& path, const ReportContext& context) {
    path_ = path;
    run_.context = context;
    std::ostringstream page;
    page << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>reboot-stress: running</title>"
            "</head><body><h1>The run on "
         << MarkupText(run_.context.source)
         << " has not finished</h1><p>cycle-monitor writes this report when the run ends.</p></body></html>\n";
    if (!file_.Open(path)) return false;
    // A pipe or terminal cannot take text back, so standard output of that kind skips the
    // placeholder; otherwise it would come out ahead of the real page.
    return (!file_.seekable() && file_.standard_output()) || file_.Append(page.str());
  }
  bool Add(const CycleRecord& record) override {
    data_.Add(record);
    return true;
  }
  bool WriteSummaryAndClose(const Summary& summary) override {
    run_.summary = summary;
    // The claim of a pass is taken from the summary itself, and has to be set before WritePage,
    // which passes the run to ExamineRun.
    run_.passed = summary.Passed();
    std::ostringstream page;
    WritePage(page, path_, run_, data_);
    // The page is complete in memory before the file is emptied, so the placeholder stays while it
    // is being built. The chain stops at the first step that fails, and error() then gives the
    // file's message.
    return file_.Truncate(0) && file_.Append(page.str()) && file_.Close();
  }
  std::string error() const override { return file_.error(); }

 private:
  std::string path_;
  ReportFile file_;
  RunRecord run_;
  RunCycles data_;
};

}  // namespace

bool WriteHtmlReport(const std::string& path, const RunRecord& run, const RunCycles& data, std::string& error) {
  std::ostringstream page;
  // The path is needed for rendering as well as for writing, because the link to the spreadsheet
  // is relative to it.
  WritePage(page, path, run, data);
  return WritePageFile(path, page.str(), error);
}

std::unique_ptr<ReportWriter> OpenHtmlReport(const std::string& path, const ReportContext& context,
                                             std::string& error) {
  return OpenReport<HtmlReport>(path, context, error);
}

}  // namespace cycle_monitor
