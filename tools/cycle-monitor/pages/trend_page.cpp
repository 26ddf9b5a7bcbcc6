/*
 * Groups finished or running runs by board and by firmware version, and writes them as one HTML
 * page of charts and tables. BuildTrends files each dated row under its title and, where one is
 * given, its firmware, then has InTimeOrder sort the groups. WriteTrendPage builds the page in
 * memory: a headline, a section for each grouping, and last the same series as JSON for the page's
 * script. The writers read each series' first and last point without a check, so a series must
 * hold at least one point and be sorted by start; BuildTrends ensures both.
 */
#include "tools/cycle-monitor/pages/trend_page.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>

#include "tools/cycle-monitor/evidence/cycle_text.h"
#include "tools/cycle-monitor/evidence/markup_text.h"
#include "tools/cycle-monitor/evidence/time_text.h"
#include "tools/cycle-monitor/pages/html_page.h"
#include "tools/cycle-monitor/pages/page_assets.h"
#include "tools/cycle-monitor/statistics/descriptive.h"

namespace cycle_monitor {
namespace {

// Moves the points out of the map, so the caller's vectors are spent afterwards. The series come
// out sorted by name, because that is the map's order.
std::vector<TrendSeries> InTimeOrder(std::map<std::string, std::vector<TrendPoint>>& by_name) {
  std::vector<TrendSeries> series;
  for (auto& [name, points] : by_name) {
    // Runs with the same start keep the order of the index's rows, so the page does not vary
    // between two writings of the same rows.
    std::stable_sort(points.begin(), points.end(),
                     [](const TrendPoint& a, const TrendPoint& b) { return a.started < b.started; });
    series.push_back({name, std::move(points)});
  }
  return series;
}

// Compares the first and last runs that timed a boot, so medians of 20 and 21 seconds give a
// change of +1 second and "(+5.0 %)". A single timed run is compared with itself and shows a
// change of zero; a series with none gives "-".
std::string ChangeText(const TrendSeries& series) {
  const auto first = series.FirstMedian();
  const auto last = series.LastMedian();
  if (!first || !last) return "-";
  const double change = *last - *first;
  std::string text = (change >= 0 ? "+" : "") + SecondsWithUnit(change);
  // A first median of zero would divide by zero, so only the absolute change is shown then. A
  // falling value gets its minus sign from the number itself, so only the plus is added by hand.
  if (*first > 0) {
    std::ostringstream percent;
    percent.setf(std::ios::fixed);
    percent.precision(1);
    percent << (change >= 0 ? " (+" : " (") << 100 * change / *first << " %)";
    text += percent.str();
  }
  return text;
}

// A table a line: how many runs, when, how its boot time moved, its failures.
// A board's first and last run say how it moved; a firmware's runs come from
// several boards, whose first and last would compare two boards: its runs'
// medians are summed up by their median and range instead.
void WriteSummaryTable(std::ostream& out, const char* id, const char* what, const std::vector<TrendSeries>& lines,
                       bool one_board) {
  out << "<table class=\"trend-table\" id=\"" << id << "\"><thead><tr><th>" << what
      << "</th><th>runs</th><th>first run</th><th>last run</th>"
      << (one_board ? "<th>median, first run</th><th>median, last run</th><th>change</th>"
                    : "<th>boards</th><th>runs' medians, their median</th><th>lowest to highest</th>")
      << "<th>failed cycles</th><th>runs with failures</th></tr></thead><tbody>\n";
  for (const TrendSeries& line : lines) {
    // Counts runs with at least one failed cycle, while Failures() adds up the cycles: runs with
    // 0, 3 and 1 failed cycles give 2 here and 4 there.
    std::size_t failing = 0;
    std::set<std::string> boards;
    std::vector<double> medians;
    for (const TrendPoint& point : line.points) {
      failing += point.failures ? 1 : 0;
      // The run's title is also the key of the boards' lines, so the distinct titles on a
      // firmware's line are its boards, however many runs each one made.
      boards.insert(point.run);
      if (point.median) medians.push_back(*point.median);
    }
    const auto day = [](double seconds) { return UtcClockText(seconds).substr(0, 16); };
    out << "<tr><td>" << MarkupText(line.name) << "</td><td>" << line.points.size() << "</td><td>"
        << MarkupText(day(line.points.front().started)) << "</td><td>" << MarkupText(day(line.points.back().started))
        << "</td><td>";
    if (one_board) {
      out << MarkupText(SecondsWithUnit(line.FirstMedian())) << "</td><td>"
          << MarkupText(SecondsWithUnit(line.LastMedian())) << "</td><td>" << MarkupText(ChangeText(line));
    } else if (medians.empty()) {
      out << boards.size() << "</td><td>-</td><td>-";
    } else {
      // The range is made into text before MedianInPlace gets the same vector: low and high are
      // iterators into it, and would point at other values once it is reordered.
      const auto [low, high] = std::minmax_element(medians.begin(), medians.end());
      const std::string range = SecondsWithUnit(*low) + " to " + SecondsWithUnit(*high);
      out << boards.size() << "</td><td>" << MarkupText(SecondsWithUnit(statistics::MedianInPlace(medians)))
          << "</td><td>" << MarkupText(range);
    }
    out << "</td><td>" << line.Failures() << "</td><td" << (failing ? " class=\"failing\"" : "") << ">" << failing
        << "</td></tr>\n";
  }
  out << "</tbody></table>\n";
}

// The data behind the charts. A run that timed no boot keeps its point with null for the median
// and percentile, so its failed cycles can still be drawn.
nlohmann::json SeriesJson(const std::vector<TrendSeries>& lines) {
  nlohmann::json out = nlohmann::json::array();
  for (const TrendSeries& line : lines) {
    nlohmann::json points = nlohmann::json::array();
    for (const TrendPoint& p : line.points) {
      // JavaScript dates count milliseconds, so a start of 1.5 seconds becomes 1500.
      points.push_back({{"t", p.started * 1000},
                        {"run", p.run},
                        {"href", p.href},
                        {"median_s", p.median ? nlohmann::json(RoundedToMillisecond(*p.median)) : nlohmann::json()},
                        {"p95_s", p.p95 ? nlohmann::json(RoundedToMillisecond(*p.p95)) : nlohmann::json()},
                        {"cycles", p.cycles},
                        {"failures", p.failures},
                        {"running", p.running}});
    }
    out.push_back({{"name", line.name}, {"points", std::move(points)}});
  }
  return out;
}

// The id names the section and, with a suffix, its parts: "boards" gives "boards-boot",
// "boards-failures" and "boards-table". The texts passed in go out unescaped, so they must stay
// literals; names taken from runs pass through MarkupText instead.
void WriteSection(std::ostream& out, const char* id, const char* heading, const char* what, const char* column,
                  const std::vector<TrendSeries>& lines) {
  out << "<section id=\"" << id << "\"><h2>" << heading << "</h2>\n";
  // With no series the section ends here, without canvases or a table, so whatever looks them up
  // by id has to allow for their absence.
  if (lines.empty()) {
    out << "<p class=\"none\">No run to draw.</p></section>\n";
    return;
  }
  out << "<p class=\"hint\">A colour " << what
      << ", a point a run at its start: the boot-time median (large; a solid line joins a board's runs) and 95th "
         "percentile (small, dashed), then the run's failed cycles. A hollow point is a run still running. Click a "
         "point to open its run's page.</p>\n"
         "<p class=\"hint axis-note\"></p><div class=\"chart short\"><canvas id=\""
      << id << "-boot\"></canvas></div>\n<div class=\"chart shorter\"><canvas id=\"" << id
      << "-failures\"></canvas></div>\n";
  // The id also picks the table's columns: "boards" gets first, last and change, any other id the
  // median and range over several boards.
  WriteSummaryTable(out, (std::string(id) + "-table").c_str(), column, lines, std::string(id) == "boards");
  out << "</section>\n";
}

void WritePage(std::ostream& out, const Trends& trends, const std::string& index_href) {
  std::string span;
  double first = 0, last = 0;
  // The boards alone give the page's span, since every dated run is on a board's line and the
  // firmware lines hold copies of the same points. Each series is sorted, so its two ends are
  // enough.
  for (const TrendSeries& line : trends.boards) {
    if (first == 0 || line.points.front().started < first) first = line.points.front().started;
    last = std::max(last, line.points.back().started);
  }
  // Without a dated run there is no first or last day, and the headline ends after the counts.
  if (trends.runs) span = ", " + UtcClockText(first).substr(0, 10) + " to " + UtcClockText(last).substr(0, 10);
  const std::string headline = Counted(trends.runs, "run", "runs") + " of " +
                               Counted(trends.boards.size(), "board", "boards") + " and " +
                               Counted(trends.firmwares.size(), "firmware version", "firmware versions") + span;
  WritePageHead(out, "reboot-stress trends: " + headline);
  out << "<header class=\"verdict trends\"><h1>Trends</h1><p id=\"headline\">" << MarkupText(headline)
      << "</p></header>\n<p class=\"provenance\"><a id=\"index-link\" href=\"" << MarkupText(index_href)
      << "\">the index of these runs</a>";
  if (trends.undated) {
    out << " \u00b7 <span id=\"undated\">" << Counted(trends.undated, "run is", "runs are")
        << " left out: no start time in UTC</span>";
  }
  if (trends.without_firmware) {
    out << " \u00b7 <span id=\"without-firmware\">" << Counted(trends.without_firmware, "run gives", "runs give")
        << " no firmware (--meta firmware=...): on its board's line only</span>";
  }
  out << "</p>\n";
  WriteSection(out, "boards", "By board", "a board", "board", trends.boards);
  WriteSection(out, "firmwares", "By firmware", "a firmware version", "firmware", trends.firmwares);
  // The keys match the ids of the two sections.
  WritePageEnd(
      out,
      [&](std::ostream& json) {
        json << "{\"boards\":" << ScriptJson(SeriesJson(trends.boards))
             << ",\n\"firmwares\":" << ScriptJson(SeriesJson(trends.firmwares)) << "}";
      },
      TrendPageScript());
}

}  // namespace

// Skips runs that timed no boot, so the value may come from a later run than the first one the
// table dates.
std::optional<double> TrendSeries::FirstMedian() const {
  for (const TrendPoint& point : points) {
    if (point.median) return point.median;
  }
  return std::nullopt;
}

std::optional<double> TrendSeries::LastMedian() const {
  for (auto point = points.rbegin(); point != points.rend(); ++point) {
    if (point->median) return point->median;
  }
  return std::nullopt;
}

std::uint64_t TrendSeries::Failures() const {
  std::uint64_t failures = 0;
  for (const TrendPoint& point : points) failures += point.failures;
  return failures;
}

// Every row is counted once, as drawn or as undated, so the two counts add up to the number of
// rows. A row without a start that can be parsed is dropped before it reaches either map, as it
// has no place on a time axis.
Trends BuildTrends(const std::vector<FleetRow>& rows) {
  Trends trends;
  std::map<std::string, std::vector<TrendPoint>> boards, firmwares;
  for (const FleetRow& row : rows) {
    const std::optional<double> started = ParseUtcTimestamp(row.run.context.started_at);
    if (!started) {
      ++trends.undated;
      continue;
    }
    ++trends.runs;
    TrendPoint point;
    point.started = *started;
    point.run = row.title;
    point.href = row.href;
    // A run with no boot figures leaves both values unset rather than zero, which would pull its
    // line's medians down.
    if (row.findings.boots) {
      point.median = row.findings.boots->median;
      point.p95 = row.findings.boots->p95;
    }
    point.cycles = row.findings.cycles;
    point.failures = row.findings.failures;
    point.running = row.findings.running;
    // The same point is copied to the board's line and, below, to the firmware's, so a run with a
    // firmware appears twice on the page but once in the count of runs.
    boards[row.title].push_back(point);
    const auto& meta = row.run.context.meta;
    if (const auto firmware = meta.find("firmware"); firmware != meta.end()) {
      firmwares[firmware->second].push_back(point);
    } else {
      ++trends.without_firmware;
    }
  }
  trends.boards = InTimeOrder(boards);
  trends.firmwares = InTimeOrder(firmwares);
  return trends;
}

bool WriteTrendPage(const std::string& path, const Trends& trends, const std::string& index_href, std::string& error) {
  std::ostringstream page;
  WritePage(page, trends, index_href);
  return WritePageFile(path, page.str(), error);
}

}  // namespace cycle_monitor
