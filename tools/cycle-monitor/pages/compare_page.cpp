/*
 * Builds the page that sets a base run beside a new one, as HTML followed by the JSON its script
 * draws from. WriteComparePage has WritePage compose everything in memory and hands the finished
 * text to WritePageFile. The verdict, the figures and the findings come from the RunComparison,
 * while the curves, bins and per-cycle points are worked out here from each run's boots. BASE
 * comes before NEW in the table, in the runs array and in the histogram's shares, and that order
 * has to stay the same in all of them. A pooled comparison, whose sides hold several reports,
 * leaves out what makes sense for a single run only.
 */
#include "tools/cycle-monitor/pages/compare_page.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "tools/cycle-monitor/evidence/markup_text.h"
#include "tools/cycle-monitor/evidence/time_text.h"
#include "tools/cycle-monitor/pages/html_page.h"
#include "tools/cycle-monitor/pages/page_assets.h"
#include "tools/cycle-monitor/runs/figure_text.h"
#include "tools/cycle-monitor/runs/run_findings.h"
#include "tools/cycle-monitor/statistics/descriptive.h"

namespace cycle_monitor {
namespace {

// An empirical distribution function of more boots than this is drawn
// through this many of its quantiles: the page stays small at 100,000 boots.
constexpr std::size_t kMostEcdfSteps = 1000;

// The ECDF as [seconds, share of boots at or below] corners, drawn as steps.
void WriteEcdf(std::ostream& out, const std::vector<double>& sorted) {
  out << "[";
  // The curve starts at the fastest boot with a share of 0, so its first step rises from the axis.
  // This corner also lets the loop put a comma before each of its own; with no boots both are
  // skipped and the result is an empty array.
  if (!sorted.empty()) out << "[" << ScriptJson(sorted.front()) << ",0]";
  const std::size_t steps = std::min(sorted.size(), kMostEcdfSteps);
  for (std::size_t k = 1; k <= steps; ++k) {
    const double share = static_cast<double>(k) / static_cast<double>(steps);
    // Up to 1000 boots each gets its own corner: of four, the first stands at 0.25 and the last at
    // 1. With 100,000 boots corner k is the k/10th percentile, so the last is still the slowest
    // boot. The input must be sorted for either way to hold.
    const double at = steps == sorted.size() ? sorted[k - 1] : statistics::Percentile(sorted, share * 100);
    out << ",[" << ScriptJson(at) << "," << ScriptJson(share) << "]";
  }
  out << "]";
}

// The label goes into the JSON without escaping, so it must be a plain literal such as BASE; the
// title comes from the report and is escaped.
void WriteRunData(std::ostream& out, const char* label, const ComparedRun& run) {
  std::vector<double> sorted = run.run.summary.boot_times;
  std::sort(sorted.begin(), sorted.end());
  out << "{\"label\":\"" << label << "\",\"title\":" << ScriptJson(RunTitle(run.run.context))
      << ",\"boots\":" << sorted.size() << ",\"ecdf\":";
  WriteEcdf(out, sorted);
  out << ",\n\"cycle\":[";
  bool first = true;
  for (const RunCycles::Point& point : run.data.points()) {
    // A negative boot_ms marks a cycle with no timed boot. This loop and the next must skip the
    // same points, because the script can pair a cycle number with its boot time only by their
    // position in the two arrays.
    if (point.boot_ms < 0) continue;
    out << (first ? "" : ",") << point.number;
    first = false;
  }
  out << "],\n\"boot_ms\":[";
  first = true;
  for (const RunCycles::Point& point : run.data.points()) {
    if (point.boot_ms < 0) continue;
    out << (first ? "" : ",") << point.boot_ms;
    first = false;
  }
  out << "]}";
}

// Both runs' boots counted in the same bins (Freedman-Diaconis over them
// all), as shares of each run's boots; null when either has too few.
void WriteHistogram(std::ostream& out, const ComparedRun& base, const ComparedRun& candidate) {
  const std::vector<double>* runs[] = {&base.run.summary.boot_times, &candidate.run.summary.boot_times};
  std::vector<double> all(*runs[0]);
  all.insert(all.end(), runs[1]->begin(), runs[1]->end());
  // The bins are chosen from both runs together, but the next test also holds each run to the
  // minimum by itself: a long run must not carry a short one into a histogram.
  const auto bins = HistogramBins(all);
  if (!bins || runs[0]->size() < kMinBootsForHistogram || runs[1]->size() < kMinBootsForHistogram) {
    out << "null";
    return;
  }
  const auto [low, high] = std::minmax_element(all.begin(), all.end());
  // When all boots took equally long the range is 0, and the floor of 0.001 keeps the division
  // below from being one by zero.
  const double width = std::max((*high - *low) / static_cast<double>(*bins), 0.001);
  out << "{\"low\":" << ScriptJson(*low) << ",\"width\":" << ScriptJson(width) << ",\"shares\":[";
  for (std::size_t r = 0; r < 2; ++r) {
    std::vector<double> shares(*bins, 0.0);
    for (double boot : *runs[r]) {
      // The slowest boot falls on the upper edge of the last bin and would be counted one past it.
      // With boots from 4 to 5 seconds in 4 bins the width is 0.25, so 5.0 gives 4 and is brought
      // back to bin 3.
      const auto bin = std::min(*bins - 1, static_cast<std::size_t>((boot - *low) / width));
      // Each boot adds one part in its own run's count, so a run's shares add up to 1 whatever its
      // length.
      shares[bin] += 1.0 / static_cast<double>(runs[r]->size());
    }
    out << (r ? "," : "") << ScriptJson(shares);
  }
  out << "]}";
}

// All three texts are escaped here, so callers pass them raw; text escaped beforehand would show
// its entities on the page.
void WriteFigureRow(std::ostream& out, std::string_view name, const std::string& base, const std::string& candidate) {
  out << "<tr><th>" << MarkupText(name) << "</th><td>" << MarkupText(base) << "</td><td>" << MarkupText(candidate)
      << "</td></tr>\n";
}

void WriteFigures(std::ostream& out, const ComparedRun& base, const ComparedRun& candidate, const RunComparison& c) {
  // Sides of several reports each have no one report, console or start:
  // the boards they were compared on say what they are.
  out << "<section id=\"figures\"><h2>" << (c.pooled() ? "The two sides" : "The two runs")
      << "</h2><table class=\"facts figures\" id=\"figure-table\">"
         "<thead><tr><th></th><th>BASE</th><th>NEW</th></tr></thead><tbody>\n";
  const ReportContext& b = base.run.context;
  const ReportContext& n = candidate.run.context;
  WriteFigureRow(out, c.pooled() ? "reports" : "run", RunTitle(b), RunTitle(n));
  if (c.pooled()) {
    std::string boards;
    // Both columns get the same list, since a board is compared only by having boots on either
    // side.
    for (const RunComparison::Board& board : c.boards) boards += (boards.empty() ? "" : ", ") + board.name;
    WriteFigureRow(out, "boards compared", boards, boards);
  } else {
    WriteFigureRow(out, "report", base.report, candidate.report);
    WriteFigureRow(out, "ran on", b.source, n.source);
  }
  const auto meta = [](const ReportContext& context, const std::string& key) {
    const auto found = context.meta.find(key);
    return found == context.meta.end() ? std::string("-") : found->second;
  };
  // The set joins the keys of both runs, once each and in alphabetical order. A key that only one
  // run has still gets a row, with a dash on the other side.
  std::set<std::string> keys;
  for (const ReportContext* context : {&b, &n}) {
    for (const auto& entry : context->meta) keys.insert(entry.first);
  }
  for (const std::string& key : keys) WriteFigureRow(out, key, meta(b, key), meta(n, key));
  if (!b.tool_version.empty() || !n.tool_version.empty()) WriteFigureRow(out, "tool", b.tool_version, n.tool_version);
  if (!c.pooled()) WriteFigureRow(out, "started", b.started_at, n.started_at);
  const RunComparison::Side* sides[] = {&c.base, &c.candidate};
  // One formatter serves both sides, so the two cells of a row cannot come from different figures
  // or be rounded differently.
  const auto row = [&](std::string_view name, auto text) {
    WriteFigureRow(out, name, text(*sides[0]), text(*sides[1]));
  };
  row("cycles", [](const RunComparison::Side& s) { return std::to_string(s.cycles); });
  row("failed cycles", [](const RunComparison::Side& s) { return std::to_string(s.failures); });
  row("failure rate, 95 % interval", [](const RunComparison::Side& s) { return PercentRange(s.failure_rate); });
  row("boots timed", [](const RunComparison::Side& s) { return std::to_string(s.boots ? s.boots->count : 0); });
  // Each entry pairs a row's name with the member of Spread it shows, so a further figure needs
  // only a line here. A side without timed boots has no Spread and shows a dash in each of these
  // rows.
  const struct {
    const char* name;
    double statistics::Spread::*figure;
  } figures[] = {{"median", &statistics::Spread::median},
                 {"95th percentile", &statistics::Spread::p95},
                 {"99th percentile", &statistics::Spread::p99},
                 {"mean", &statistics::Spread::mean},
                 {"standard deviation", &statistics::Spread::stddev},
                 {"fastest", &statistics::Spread::min},
                 {"slowest", &statistics::Spread::max}};
  for (const auto& figure : figures) {
    row(figure.name, [&](const RunComparison::Side& s) {
      return s.boots ? SecondsWithUnit((*s.boots).*figure.figure) : std::string("-");
    });
  }
  out << "</tbody></table></section>\n<section id=\"findings\"><h2>What the comparison found</h2><ul>\n";
  for (const std::string& line : ComparisonLines(c)) out << "<li>" << MarkupText(line) << "</li>\n";
  // The limits are printed from the comparison itself and from kSignificance, so the text follows
  // them when they change. failure_rise is a fraction: 0.05 is printed as 5 %.
  out << "<li>the gate: NEW is a regression when the interval of the medians' difference lies wholly above the "
         "tolerance of "
      << MarkupText(ToleranceText(c.tolerance)) << ", or when the failure-rate test's p is below "
      << MarkupText(NumberAsTyped(kSignificance)) << "; inconclusive when neither is shown and the interval is wider "
      << "than " << MarkupText(SecondsWithUnit(c.max_interval)) << " or the runs are too short to find the failure "
      << "rate rising by " << MarkupText(NumberAsTyped(c.failure_rise * 100)) << " %</li>\n</ul></section>\n";
}

void WritePage(std::ostream& out, const ComparedRun& base, const ComparedRun& candidate, const RunComparison& c) {
  const bool regressed = c.Regressed();
  const bool inconclusive = c.Inconclusive();
  const std::string base_title = RunTitle(base.run.context);
  const std::string candidate_title = RunTitle(candidate.run.context);
  // A regression outranks an inconclusive result, here and in the choice of the header's class
  // below; the two must test in the same order or the colour would contradict the word.
  const char* answer = regressed ? "REGRESSION" : inconclusive ? "INCONCLUSIVE" : "NO REGRESSION";
  WritePageHead(out,
                std::string("reboot-stress compared: ") + answer + ": " + candidate_title + " against " + base_title);
  out << "<header class=\"verdict "
      << (regressed      ? "failed"
          : inconclusive ? "inconclusive"
                         : "passed")
      << "\"><h1 id=\"verdict\">" << answer << "</h1><p>NEW " << MarkupText(candidate_title) << " against BASE "
      << MarkupText(base_title) << "</p></header>\n<p id=\"answer\" class=\"answer\">"
      << MarkupText(ComparisonVerdict(c)) << "</p>\n";
  if (!c.pooled() && base_title != candidate_title) {
    out << "<p id=\"different-boards\" class=\"warning\">BASE ran on " << MarkupText(base_title) << " and NEW on "
        << MarkupText(candidate_title)
        << ": a difference between two boards is not one between two firmware versions.</p>\n";
  }
  WriteFigures(out, base, candidate, c);
  out << "<section id=\"ecdf\"><h2>Boot times, both runs</h2>\n<p class=\"hint\">For each boot time, the share of "
         "each run's boots that took at most that long: a curve further right is slower.</p>"
         "<p id=\"ecdf-note\" class=\"hint\"></p>\n<div class=\"chart\"><canvas id=\"ecdf-plot\"></canvas></div>"
         "</section>\n<section id=\"histogram\"><h2>How boot times spread</h2>\n";
  // The histogram is written to a buffer first because its text decides which section the page
  // gets. The same text goes into the page's JSON at the end, so a canvas is there exactly when
  // there are bins to draw.
  std::ostringstream histogram;
  WriteHistogram(histogram, base, candidate);
  if (histogram.str() == "null") {
    out << "<p id=\"no-histogram\" class=\"none\">A run with fewer than " << kMinBootsForHistogram
        << " timed boots gets no histogram: its bins would say more about where they were cut than about how the "
           "boots spread. The curves above show every boot.</p></section>\n";
  } else {
    out << "<p class=\"hint\">Both runs in the same bins (Freedman-Diaconis over all their boots), as shares of "
           "each run's boots, so runs of different lengths compare; the bars start at zero.</p>\n"
           "<div class=\"chart short\"><canvas id=\"compare-histogram\"></canvas></div></section>\n";
  }
  // Cycle numbers follow one run's course, so a side pooled from several reports gets no such
  // chart. Its cycle arrays are still written to the JSON below.
  if (!c.pooled()) {
    out << "<section id=\"per-cycle\"><h2>Boot time per cycle</h2>\n<p class=\"hint\">Where in each run its boots "
           "were slow or fast.</p><p id=\"cycle-note\" class=\"hint\"></p>\n"
           "<div class=\"chart\"><canvas id=\"cycle-plot\"></canvas></div></section>\n";
  }
  WritePageEnd(
      out,
      [&](std::ostream& json) {
        json << "{\"runs\":[";
        WriteRunData(json, "BASE", base);
        json << ",\n";
        WriteRunData(json, "NEW", candidate);
        json << "],\n\"histogram\":" << histogram.str() << "}";
      },
      ComparePageScript());
}

}  // namespace

bool WriteComparePage(const std::string& path, const ComparedRun& base, const ComparedRun& candidate,
                      const RunComparison& comparison, std::string& error) {
  std::ostringstream page;
  WritePage(page, base, candidate, comparison);
  return WritePageFile(path, page.str(), error);
}

}  // namespace cycle_monitor
