/*
 * Builds the page that lists many runs in one table, with a chart over them and a small plot in
 * each row. SumUpRun first reduces each run to a FleetRow: its findings, its counts and a sketch
 * of its boot times in a bounded number of buckets. WriteFleetPage then orders the rows by group
 * if asked, and WritePage writes the verdict, the table and the JSON for the script. The table and
 * the JSON must come from the same rows in the same order, because a plot finds its data by the
 * row's position. The HTML helpers differ in who escapes text, so check that before passing any
 * on.
 */
#include "tools/cycle-monitor/pages/fleet_page.h"

#include <algorithm>
#include <sstream>

#include "tools/cycle-monitor/evidence/cycle_text.h"
#include "tools/cycle-monitor/evidence/markup_text.h"
#include "tools/cycle-monitor/evidence/time_text.h"
#include "tools/cycle-monitor/pages/html_page.h"
#include "tools/cycle-monitor/pages/page_assets.h"
#include "tools/cycle-monitor/statistics/descriptive.h"

namespace cycle_monitor {
namespace {

std::vector<FleetRow::Bucket> Sketch(const RunCycles& data) {
  const std::vector<RunCycles::Point>& points = data.points();
  // A run with fewer points than kBuckets gets one bucket a point, so no bucket is without points;
  // a run with none gets an empty sketch, and the loop with its division by buckets is not
  // entered.
  const std::size_t buckets = std::min(points.size(), FleetRow::kBuckets);
  std::vector<FleetRow::Bucket> sketch(buckets);
  std::vector<double> boots;
  for (std::size_t b = 0; b < buckets; ++b) {
    boots.clear();
    FleetRow::Bucket& bucket = sketch[b];
    // Multiplying before dividing spreads the remainder over the buckets: 10 points in 4 buckets
    // are cut at 0, 2, 5, 7 and 10. Each stretch ends where the next begins, so no point is lost
    // or counted twice.
    for (std::size_t i = b * points.size() / buckets; i < (b + 1) * points.size() / buckets; ++i) {
      // A negative boot_ms means that no boot was timed. The outcome is looked at regardless, so a
      // cycle that failed without booting still marks its bucket.
      if (points[i].boot_ms >= 0) boots.push_back(points[i].boot_ms);
      if (IsFailure(points[i].outcome)) ++bucket.failed;
    }
    // A stretch without a timed boot keeps the default times of a Bucket and only its count of
    // failures.
    if (boots.empty()) continue;
    const auto [fastest, slowest] = std::minmax_element(boots.begin(), boots.end());
    // fastest and slowest are iterators into boots, so both are read before MedianInPlace, which
    // may reorder the values under them.
    bucket.fastest_ms = static_cast<std::int32_t>(*fastest);
    bucket.slowest_ms = static_cast<std::int32_t>(*slowest);
    bucket.median_ms = static_cast<std::int32_t>(statistics::MedianInPlace(boots));
  }
  return sketch;
}

std::string SecondsOrDash(const std::optional<statistics::Spread>& boots, double statistics::Spread::*figure) {
  return boots ? SecondsWithUnit((*boots).*figure) : "-";
}

// A cell the page's script sorts by `key` (a number, or text).
void WriteCell(std::ostream& out, const std::string& key, const std::string& html, const char* css_class = "") {
  // The key is escaped here but the content is written as it stands, so callers must escape any
  // text they put into it.
  out << "<td" << (*css_class ? std::string(" class=\"") + css_class + "\"" : "") << " data-key=\"" << MarkupText(key)
      << "\">" << html << "</td>";
}

// A stream's default precision gives six significant digits, so 4.1234567 becomes 4.12346. It is
// used for sort keys; the text shown in the cell is formatted separately.
std::string Number(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// index counts from 1, as shown in the first column. The cells must follow the order of the
// headings that WritePage writes.
void WriteRow(std::ostream& out, std::size_t index, const FleetRow& row) {
  const RunFindings& f = row.findings;
  // Running is tested before passed, here and for the verdict's word and sort key below, so a run
  // in progress is never shown as finished.
  const char* state = f.running ? "running" : f.passed ? "passed" : "failed";
  out << "<tr class=\"" << state << "\">";
  WriteCell(out, std::to_string(index), std::to_string(index));
  const std::string title = MarkupText(row.title);
  const auto& meta = row.run.context.meta;
  const auto firmware = meta.find("firmware");
  // The sort key takes the raw title, as WriteCell escapes it, while the content uses the copy
  // escaped above.
  WriteCell(
      out, row.title,
      (row.href.empty() ? title : "<a href=\"" + MarkupText(row.href) + "\">" + title + "</a>") +
          (firmware == meta.end() ? ""
                                  : "<div class=\"firmware\">firmware " + MarkupText(firmware->second) + "</div>") +
          "<div class=\"source\">" + MarkupText(row.report) + "</div>",
      "run");
  const Summary& s = row.run.summary;
  std::string verdict = f.running ? "RUNNING" : f.passed ? "PASSED" : "FAILED";
  if (!f.passed) verdict += "<div class=\"why\">" + MarkupText(f.why) + "</div>";
  // A run that passed short of the cycles asked for says why: the operator
  // stopped it. And a console that went away is said on every row.
  if (f.passed && s.end.starts_with(kOperatorStopEnd)) verdict += "<div class=\"why\">" + MarkupText(s.end) + "</div>";
  if (s.console_outage_count) {
    verdict += "<div class=\"why\">console away " + Counted(s.console_outage_count, "time", "times") + ", " +
               SecondsWithUnit(s.console_away) + "</div>";
  }
  // The keys put failed runs at 0, running ones at 0.5 and passed ones at 1, so sorting by verdict
  // brings the failures together at one end with the unfinished runs next to them.
  WriteCell(out, f.running ? "0.5" : f.passed ? "1" : "0", verdict, "verdict-cell");
  // The cycles run through, against those asked for; a cycle ESC stopped is
  // told apart, so that "500 of 499" never reads as a cycle too many.
  const auto& wanted = row.run.context.cycles_wanted;
  // With 500 cycles of which 1 was stopped, and 499 wanted, the cell reads "499 of 499" and "+ 1
  // stopped". The sort key below is the full 500. The counts are unsigned, so stopped must not
  // exceed cycles.
  std::string cycles = std::to_string(s.cycles - s.stopped);
  if (wanted) cycles += " <span class=\"none\">of " + std::to_string(*wanted) + "</span>";
  if (s.stopped) cycles += "<div class=\"none\">+ " + std::to_string(s.stopped) + " stopped</div>";
  WriteCell(out, std::to_string(s.cycles), cycles, "figure");
  // One cell for each outcome that counts as a failure. The heading loop in WritePage goes through
  // the same table with the same test, and a change to one alone would shift the columns after it.
  for (const OutcomeCount& outcome : kOutcomeCounts) {
    if (!IsFailure(outcome.outcome)) continue;
    const std::uint64_t count = row.run.summary.*outcome.count;
    WriteCell(out, std::to_string(count), count ? "<b>" + std::to_string(count) + "</b>" : "0", "figure");
  }
  WriteCell(out, Number(f.failure_rate_upper), PercentRoundedUp(f.failure_rate_upper) + " %", "figure");
  // A run without timed boots has an empty sort key and shows a dash.
  WriteCell(out, f.boots ? Number(f.boots->median) : "", SecondsOrDash(f.boots, &statistics::Spread::median), "figure");
  WriteCell(out, f.boots ? Number(f.boots->p95) : "", SecondsOrDash(f.boots, &statistics::Spread::p95), "figure");
  // ISO 8601 sorts as text; shown as date and time, UTC.
  const std::string& started = row.run.context.started_at;
  std::string when = started.empty() ? "-" : started;
  // The length is tested first, so that reading position 10 and cutting 8 characters from position
  // 11 stay within the text. A start time in another form is shown unchanged, and the sort key is
  // the original in either case.
  if (when.size() >= 19 && when[10] == 'T') when = when.substr(0, 10) + " " + when.substr(11, 8);
  WriteCell(out, started, MarkupText(when), "started");
  // The script's array counts from 0, hence index - 1; it points at the entry WriteData writes for
  // the same row.
  out << "<td class=\"sketch\"><canvas width=\"180\" height=\"36\" data-run=\"" << index - 1 << "\"></canvas></td>";
  out << "</tr>\n";
}

void WriteData(std::ostream& out, const std::vector<FleetRow>& rows) {
  out << "{\"runs\":[";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const FleetRow& row = rows[r];
    // Each field of the buckets becomes an array of its own. They all run over the whole sketch,
    // so position b means the same stretch of cycles in each of them.
    const auto column = [&](const char* name, auto field) {
      out << ",\"" << name << "\":[";
      for (std::size_t b = 0; b < row.sketch.size(); ++b) out << (b ? "," : "") << row.sketch[b].*field;
      out << "]";
    };
    out << (r ? ",\n" : "\n") << "{\"title\":" << ScriptJson(row.title)
        << ",\"passed\":" << (row.findings.passed ? "true" : "false")
        << ",\"running\":" << (row.findings.running ? "true" : "false")
        << ",\"median_s\":" << (row.findings.boots ? ScriptJson(row.findings.boots->median) : "null")
        << ",\"p95_s\":" << (row.findings.boots ? ScriptJson(row.findings.boots->p95) : "null");
    column("fastest_ms", &FleetRow::Bucket::fastest_ms);
    column("median_ms", &FleetRow::Bucket::median_ms);
    column("slowest_ms", &FleetRow::Bucket::slowest_ms);
    column("failed", &FleetRow::Bucket::failed);
    out << "}";
  }
  out << "]}";
}

// "3 runs: 1 failed, 1 running; 600 cycles, 2 failed; boot medians 4.100 s to
// 4.600 s": how a group stands, in its heading.
std::string GroupSummaryHtml(const std::vector<FleetRow>& rows, std::size_t from, std::size_t to) {
  // The rows from `from` up to but not including `to` are copied, because CountRuns takes a whole
  // vector.
  const std::vector<FleetRow> group(rows.begin() + static_cast<std::ptrdiff_t>(from),
                                    rows.begin() + static_cast<std::ptrdiff_t>(to));
  const FleetCount count = CountRuns(group);
  std::uint64_t cycles = 0, failures = 0;
  std::optional<double> fastest, slowest;
  for (const FleetRow& row : group) {
    cycles += row.findings.cycles;
    failures += row.findings.failures;
    if (!row.findings.boots) continue;
    const double median = row.findings.boots->median;
    // value_or lets the first median stand for both ends. fastest and slowest are set together, so
    // testing fastest below is enough to read either.
    fastest = std::min(fastest.value_or(median), median);
    slowest = std::max(slowest.value_or(median), median);
  }
  std::string html = MarkupText(Counted(count.runs, "run", "runs")) + ": ";
  // "none failed" would sound like a result while the whole group is still running, so that case
  // says "none finished".
  html += count.failed ? "<span class=\"group-failed\">" + std::to_string(count.failed) + " failed</span>"
                       : std::string(count.running == count.runs ? "none finished" : "none failed");
  if (count.running) html += ", " + std::to_string(count.running) + " running";
  html += "; " + MarkupText(Counted(cycles, "cycle", "cycles")) + ", " + std::to_string(failures) + " failed";
  if (fastest) {
    html += "; boot " + std::string(count.runs == 1 ? "median " : "medians ") + MarkupText(SecondsWithUnit(*fastest));
    if (*slowest != *fastest) html += " to " + MarkupText(SecondsWithUnit(*slowest));
  }
  return html;
}

// The rows, already in their groups' order, a <tbody> a group under its
// heading: sorting by a column then sorts within each group.
void WriteGroups(std::ostream& out, const std::vector<FleetRow>& rows, const std::string& key, std::size_t columns) {
  // A group ends at the first row with another value, so the rows must arrive sorted as
  // WriteFleetPage leaves them; scattered rows would give the same group several headings. Rows
  // without the key compare equal to each other and form one group.
  for (std::size_t from = 0; from < rows.size();) {
    const std::optional<std::string> group = GroupOf(rows[from], key);
    std::size_t to = from + 1;
    while (to < rows.size() && GroupOf(rows[to], key) == group) ++to;
    const std::string name = group ? key + " " + *group : "no " + key + " given";
    out << "<tbody class=\"group\" data-group=\"" << MarkupText(group.value_or("")) << "\">"
        << "<tr class=\"group-head\"><th colspan=\"" << columns << "\"><span class=\"group-name\">" << MarkupText(name)
        << "</span><span class=\"group-summary\">" << GroupSummaryHtml(rows, from, to) << "</span></th></tr>\n";
    // Row numbers run on from group to group instead of restarting, which keeps them in step with
    // the positions in the JSON.
    for (std::size_t i = from; i < to; ++i) WriteRow(out, i + 1, rows[i]);
    out << "</tbody>\n";
    from = to;
  }
}

void WritePage(std::ostream& out, const std::vector<FleetRow>& rows, const FleetLayout& layout) {
  std::uint64_t cycles = 0, failures = 0;
  std::size_t contradicted = 0;
  const FleetCount count = CountRuns(rows);
  for (const FleetRow& row : rows) {
    cycles += row.findings.cycles;
    failures += row.findings.failures;
    contradicted += row.findings.claim_contradicted ? 1 : 0;
  }
  const std::string headline = FleetHeadline(count);
  // A run in progress holds the verdict back only while nothing has failed.
  const char* state = count.failed ? "failed" : count.running ? "running" : "passed";
  WritePageHead(out, std::string("reboot-stress: ") + (count.failed ? "FAILED, " : "") + headline);
  out << "<header class=\"verdict " << state << "\"><h1 id=\"verdict\">"
      << (count.failed    ? "FAILED"
          : count.running ? "RUNNING"
                          : "PASSED")
      << "</h1><p id=\"headline\">"
      << MarkupText(headline + "; " + Counted(cycles, "cycle", "cycles") + " in all, " + std::to_string(failures) +
                    " of them failed")
      << "</p></header>\n";
  if (contradicted) {
    out << "<p id=\"contradiction\" class=\"warning\">"
        << Counted(contradicted, "report says its run passed where its", "reports say their runs passed where their")
        << " own cycles and summary say it failed: shown here as failed.</p>\n";
  }
  if (!layout.trends_href.empty()) {
    out << "<p class=\"provenance\"><a id=\"trends-link\" href=\"" << MarkupText(layout.trends_href)
        << "\">Trends: each board and firmware version over time</a></p>\n";
  }
  out << "<section id=\"fleet-chart\"><h2>Boot time by run</h2>\n"
         "<p class=\"hint\">The median and the 95th percentile of each run's boots; failed runs in red. Click a "
         "run to find its row.</p><p id=\"axis-note\" class=\"hint\"></p>\n"
         "<div class=\"chart short\"><canvas id=\"fleet-plot\"></canvas></div></section>\n"
         "<section id=\"runs\"><h2>Runs</h2>\n<p class=\"hint\">Click a column's heading to sort by it. A verdict "
         "comes from each run's cycles and summary, not from what its report says of itself. The small plots show "
         "each run's boot times in cycle order (the median of each stretch of cycles, the band from its fastest to "
         "its slowest boot, a red tick under a stretch with a failed cycle), each on its own scale from its "
         "fastest boot to its slowest (hover a plot for them)."
      << (layout.group_by.empty() ? ""
                                  : " The runs are grouped by " + MarkupText(layout.group_by) +
                                        ", each group under a line that sums it up; sorting keeps the groups.")
      << "</p>\n"
         "<table id=\"run-table\"><thead><tr><th data-sort=\"number\">#</th><th data-sort=\"text\">run</th>"
         "<th data-sort=\"number\">verdict</th><th data-sort=\"number\">cycles</th>";
  // This becomes the colspan of a group's heading, so a new fixed column has to be added to the 9;
  // the failure columns are counted as their headings are written.
  std::size_t columns = 9;  // #, run, verdict, cycles, the rate, two boot figures, started, the plot
  for (const OutcomeCount& outcome : kOutcomeCounts) {
    if (!IsFailure(outcome.outcome)) continue;
    out << "<th data-sort=\"number\">" << MarkupText(outcome.label) << "</th>";
    ++columns;
  }
  out << "<th data-sort=\"number\" title=\"95 % upper bound (Clopper-Pearson)\">failure rate at most</th>"
         "<th data-sort=\"number\">boot median</th><th data-sort=\"number\">boot 95th pct.</th>"
         "<th data-sort=\"text\" title=\"UTC\">started</th>"
         "<th>boot time per cycle</th></tr></thead>\n";
  if (layout.group_by.empty()) {
    out << "<tbody>\n";
    for (std::size_t i = 0; i < rows.size(); ++i) WriteRow(out, i + 1, rows[i]);
    out << "</tbody>";
  } else {
    WriteGroups(out, rows, layout.group_by, columns);
  }
  out << "</table></section>\n";
  WritePageEnd(
      out, [&](std::ostream& json) { WriteData(json, rows); }, FleetPageScript());
}

}  // namespace

// Running is tested first, so a run in progress counts as running and not as failed, whatever its
// findings say so far. The runs that passed are what is left of the total.
FleetCount CountRuns(const std::vector<FleetRow>& rows) {
  FleetCount count;
  count.runs = rows.size();
  for (const FleetRow& row : rows) {
    if (row.findings.running) {
      ++count.running;
    } else if (!row.findings.passed) {
      ++count.failed;
    }
  }
  return count;
}

// With 5 runs, 1 failed and 1 running, this gives "1 of 5 runs failed, 1 still running"; with 3
// runs, none failed and 1 running, "all 2 finished runs passed, 1 still running".
std::string FleetHeadline(const FleetCount& count) {
  const std::string runs = Counted(count.runs, "run", "runs");
  const std::size_t finished = count.runs - count.running;
  std::string line;
  if (count.failed) {
    line = std::to_string(count.failed) + " of " + runs + " failed";
  } else if (finished == 0) {
    line = count.runs == 1 ? "the run is running" : "all " + runs + " running";
  } else if (count.running == 0) {
    line = (count.runs == 1 ? std::string("the run") : "all " + runs) + " passed";
  } else {
    line = (finished == 1 ? std::string("1 finished run") : "all " + std::to_string(finished) + " finished runs") +
           " passed";
  }
  // With nothing finished the line already says that the runs are running, so the addition is left
  // out.
  if (count.running && finished) line += ", " + std::to_string(count.running) + " still running";
  return line;
}

FleetRow SumUpRun(const RunRecord& run, const RunCycles& data, const std::string& report, const std::string& href) {
  FleetRow row;
  row.title = RunTitle(run.context);
  row.report = report;
  row.href = href;
  row.run = run;
  // The findings and the sketch are taken from the full run passed in; the row's own copy loses
  // its boot times below and could not supply them afterwards.
  row.findings = ExamineRun(run);
  row.sketch = Sketch(data);
  // The row needs the counts, not every boot: a hundred runs stay small.
  row.run.summary.boot_times = {};
  return row;
}

std::optional<std::string> GroupOf(const FleetRow& row, const std::string& key) {
  // "name" is a reserved key that stands for the run's title, so a metadata entry of that name is
  // not looked up.
  if (key == "name") return row.title;
  const auto& meta = row.run.context.meta;
  const auto value = meta.find(key);
  // nullopt says that the run does not give the key, which stays distinct from a key given with an
  // empty value.
  if (value == meta.end()) return std::nullopt;
  return value->second;
}

bool WriteFleetPage(const std::string& path, const std::vector<FleetRow>& rows, std::string& error,
                    const FleetLayout& layout) {
  std::ostringstream page;
  if (layout.group_by.empty()) {
    WritePage(page, rows, layout);
  } else {
    // Each group's rows together, the groups by name and the runs that do
    // not say last; within a group the runs keep the order they were given.
    std::vector<FleetRow> grouped = rows;
    // An empty optional compares less than any value, which would put the runs without the key
    // first, so that case is decided before the plain comparison. The sort is stable because runs
    // of one group compare equal, and their given order must survive.
    std::stable_sort(grouped.begin(), grouped.end(), [&](const FleetRow& a, const FleetRow& b) {
      const auto x = GroupOf(a, layout.group_by);
      const auto y = GroupOf(b, layout.group_by);
      if (x.has_value() != y.has_value()) return x.has_value();
      return x < y;
    });
    WritePage(page, grouped, layout);
  }
  return WritePageFile(path, page.str(), error);
}

}  // namespace cycle_monitor
