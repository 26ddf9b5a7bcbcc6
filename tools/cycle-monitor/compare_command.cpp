/*
 * Answers whether a new run boots slower or fails more often than a base run, from their JSON
 * reports, as printed lines, an optional HTML page and an exit status. RunCompareCommand settles
 * the options first, then takes one of two paths: two reports as a pair, or several a side pooled
 * by board name. On both paths Read loads and examines the reports, ChooseFigure may then rewrite
 * their boot times in place, and the samples, the comparison, the printed lines and the page
 * follow. That order matters, since the later steps read the boot times ChooseFigure left.
 */
#include "tools/cycle-monitor/compare_command.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/command_line/program_command_line.h"
#include "tools/command_line/same_file.h"
#include "tools/cycle-monitor/evidence/console_log.h"
#include "tools/cycle-monitor/evidence/cycle_text.h"
#include "tools/cycle-monitor/option_numbers.h"
#include "tools/cycle-monitor/pages/compare_page.h"
#include "tools/cycle-monitor/runs/json_report_reader.h"
#include "tools/cycle-monitor/runs/run_comparison.h"
#include "tools/cycle-monitor/runs/run_findings.h"
#include "tools/cycle-monitor/runs/run_identity.h"

namespace cycle_monitor {
namespace {

// One of the two runs, read whole.
struct ReadRun {
  std::string path;
  RunRecord run;
  RunCycles data;
  RunFindings findings;
};

// False and a line naming the file when the report cannot be used.
bool Read(const std::string& path, ReadRun& read, std::string& error) {
  read.path = path;
  if (!ReadJsonReportFile(path, read.run, read.data, error)) return false;
  // The cycles are what the failures are counted against, so a report without one is refused here,
  // before it can reach a comparison.
  if (read.run.summary.cycles == 0) {
    error = path + " has no cycle to compare";
    return false;
  }
  // Runs while the summary still holds the boot times from the report; ChooseFigure may replace
  // them later.
  read.findings = ExamineRun(read.run);
  return true;
}

// Call it after ChooseFigure, which also resets boots_timed, so that the count printed is that of
// the boots really compared.
std::string Describe(const char* label, const ReadRun& read) {
  return std::string(label) + ": " + RunTitle(read.run.context) + " (" + read.path + "), " +
         Counted(read.run.summary.cycles, "cycle", "cycles") + ", " + std::to_string(read.findings.failures) +
         " failed, " + Counted(read.run.summary.boots_timed, "boot", "boots") + " timed";
}

// The reports of one side of a pooled comparison, summed up by board.
void AddSide(const std::vector<ReadRun>& runs, bool base, std::map<std::string, BoardSamples>& boards) {
  for (const ReadRun& read : runs) {
    const std::string name = RunTitle(read.run.context);
    // The first report of a board creates its entry, whichever side it is on. A board that ran on
    // one side alone therefore stays in the map, with no boots for the other side.
    BoardSamples& board = boards[name];
    board.name = name;
    const std::vector<double>& boots = read.run.summary.boot_times;
    (base ? board.base_reports : board.candidate_reports) += 1;
    // Appends, so reports of one board on one side merge into a single sample: 30 boots and then
    // 20 make 50.
    auto& into = base ? board.base_boots : board.candidate_boots;
    into.insert(into.end(), boots.begin(), boots.end());
    (base ? board.base_failures : board.candidate_failures) += read.findings.failures;
    (base ? board.base_cycles : board.candidate_cycles) += read.run.summary.cycles;
  }
}

// One side's reports as one run for the page: the boots of the boards both
// sides ran, in one sample.
RunRecord PooledSide(const std::vector<ReadRun>& runs, const RunComparison& comparison) {
  RunRecord pooled;
  std::set<std::string> compared;
  // The boards come from the finished comparison, so this can run only after ComparePooled.
  for (const RunComparison::Board& board : comparison.boards) compared.insert(board.name);
  std::size_t used = 0;
  for (const ReadRun& read : runs) {
    // A report of a board the comparison left out adds neither boots nor cycles, and is not
    // counted in the title either: of three reports with one such board, the page says two.
    if (!compared.contains(RunTitle(read.run.context))) continue;
    ++used;
    const Summary& s = read.run.summary;
    pooled.summary.boot_times.insert(pooled.summary.boot_times.end(), s.boot_times.begin(), s.boot_times.end());
    pooled.summary.cycles += s.cycles;
    pooled.summary.boots_timed += s.boots_timed;
  }
  pooled.context.name = Counted(used, "report", "reports") + " of " + Counted(compared.size(), "board", "boards");
  pooled.context.source = "pooled";
  return pooled;
}

// --by KEY=BASE,NEW: the reports whose meta KEY is BASE, and those whose is NEW.
std::optional<std::string> SplitByMeta(const std::string& by, std::vector<ReadRun>& all, std::vector<ReadRun>& base,
                                       std::vector<ReadRun>& candidate) {
  const std::size_t equals = by.find('=');
  // The search starts at the equals sign, so a comma inside KEY does not split the values. The
  // first comma after it does, which means BASE cannot hold a comma while NEW can.
  const std::size_t comma = by.find(',', equals == std::string::npos ? 0 : equals);
  // Refuses an empty part wherever it stands: "=a,b", "k=,b" and "k=a,".
  if (equals == 0 || equals == std::string::npos || comma == std::string::npos || comma == equals + 1 ||
      comma + 1 == by.size()) {
    return "--by takes KEY=BASE,NEW (e.g. firmware=1.4.2,1.5.0), not " + by;
  }
  const std::string key = by.substr(0, equals);
  // For firmware=1.4.2,1.5.0 the equals sign is at 8 and the comma at 14, so BASE is the 5
  // characters from 9 and NEW starts at 15.
  const std::string base_value = by.substr(equals + 1, comma - equals - 1);
  const std::string candidate_value = by.substr(comma + 1);
  for (ReadRun& read : all) {
    const auto found = read.run.context.meta.find(key);
    // A report without the key, or with a third value, joins neither side and raises no error; the
    // report counts printed for each side show what was used.
    if (found == read.run.context.meta.end()) continue;
    if (found->second == base_value)
      base.push_back(std::move(read));
    else if (found->second == candidate_value)
      candidate.push_back(std::move(read));
  }
  if (base.empty()) return "no report has " + key + "=" + base_value;
  if (candidate.empty()) return "no report has " + key + "=" + candidate_value;
  return std::nullopt;
}

// Boards are gathered in a set, so two reports of one board read "2 reports of 1 board".
std::string DescribeSide(const char* label, const std::vector<ReadRun>& runs) {
  std::set<std::string> boards;
  std::uint64_t cycles = 0, failures = 0, boots = 0;
  for (const ReadRun& read : runs) {
    boards.insert(RunTitle(read.run.context));
    cycles += read.run.summary.cycles;
    failures += read.findings.failures;
    boots += read.run.summary.boots_timed;
  }
  return std::string(label) + ": " + Counted(runs.size(), "report", "reports") + " of " +
         Counted(boards.size(), "board", "boards") + ", " + Counted(cycles, "cycle", "cycles") + ", " +
         std::to_string(failures) + " failed, " + Counted(boots, "boot", "boots") + " timed";
}

// Where every run on both sides has the machine's own time to the
// application, that is what is compared: it does not carry the console's
// delays. The runs' boot times become those figures (in seconds) and the
// line that says so is returned; else the console's boot times stay.
std::string ChooseFigure(const std::vector<ReadRun*>& runs) {
  // An empty list counts as not having the firmware's figure. A single run without it puts all the
  // runs back on the console's time, since the two figures must not be mixed in one comparison.
  bool firmware = !runs.empty();
  for (const ReadRun* read : runs) firmware = firmware && !read->run.summary.firmware_application_ms.empty();
  if (!firmware) return "compared: the console's boot time (the firmware's own figure is not on both sides)";
  for (ReadRun* read : runs) {
    Summary& s = read->run.summary;
    // Overwrites the summary itself, so the samples, the printed counts and the page all follow
    // without being told: 1834 ms becomes a boot time of 1.834 s. boots_timed has to change with
    // it, as the firmware may have reported a different number of boots than the console timed.
    s.boot_times.clear();
    for (double ms : s.firmware_application_ms) s.boot_times.push_back(ms / 1000);
    s.boots_timed = s.boot_times.size();
  }
  return "compared: the firmware's own time to the application (its unflagged figures), which both sides have";
}

}  // namespace

int RunCompareCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  command_line::ProgramCommandLine cli(
      "cycle-monitor compare",
      "Compares two runs from their JSON reports: the difference of their median boot times with a 95 % bootstrap "
      "interval, the Mann-Whitney test of their boot times, and their failure rates (Clopper-Pearson intervals, "
      "Fisher's exact test). Several reports a side (--base and --new, or --by a meta key) are compared board by "
      "board, for each board both sides ran, and pooled: the boards' median shifts weighted by the inverse of "
      "their variance, their failures by the Cochran-Mantel-Haenszel test. Exit status 1 when NEW is slower than "
      "BASE by more than the tolerance with 95 % confidence (the interval's lower bound is above it) or fails more "
      "often (one-sided p < 0.05); 3 (INCONCLUSIVE) when neither is shown but the evidence cannot tell: too few "
      "timed boots a side for the interval to hold its error rate, the interval is wider than --max-interval, or "
      "the runs are too short for the failure-rate test to find the failure rate rising by --failure-rise (the "
      "lines say how many boots or cycles would be needed); 0 when NEW is shown neither slower nor failing more "
      "often; 2 for bad input (a report is read up to 1 GiB, no text in it longer than 1 MiB).",
      out, err, "", "Usage: cycle-monitor compare BASE.json NEW.json [--html FILE] [--tolerance SECONDS]");
  CLI::App& app = cli.app();
  std::vector<std::string> reports, base_reports, candidate_reports;
  std::string html, tolerance_text, by;
  app.add_option("BASE.json NEW.json", reports,
                 "The two runs' JSON reports: the base, then the new run (with --by: every report, of both sides)")
      ->type_name("");
  // Takes as many values as follow, so "--base a.json b.json --new c.json" gives two reports and
  // one.
  app.add_option("--base", base_reports, "The base side's reports, of one board or many")
      ->type_name("FILE...")
      ->expected(1, -1);
  app.add_option("--new", candidate_reports, "The new side's reports, of one board or many")
      ->type_name("FILE...")
      ->expected(1, -1);
  app.add_option("--by", by, "Sides by a --meta key of the reports: KEY=BASE,NEW (e.g. firmware=1.4.2,1.5.0)")
      ->type_name("KEY=BASE,NEW");
  app.add_option("--html", html, "Also draw both sides' boot times on one page here")->type_name("FILE");
  app.add_option("--tolerance", tolerance_text,
                 "How much slower NEW may boot (its median) before it fails the comparison (default 0)")
      ->type_name("SECONDS");
  // The numbers are read as text, so that an option left out can be told from one given as 0 and
  // ParseSeconds can word the refusal.
  std::string max_interval_text, failure_rise_text;
  app.add_option("--max-interval", max_interval_text,
                 "The widest 95 % interval of the medians' difference that answers (default: the tolerance, or 1 s "
                 "when it is 0)")
      ->type_name("SECONDS");
  app.add_option("--failure-rise", failure_rise_text,
                 "The rise of the failure rate the runs must be long enough to find, in percent (default 5; 0: none)")
      ->type_name("PERCENT");
  // Left-over arguments then stay in remaining() instead of ending the parse with an error, and
  // UnknownArgument names the first of them.
  app.allow_extras();
  // Skips the program's own name, so that the subcommand's word stands where the parser expects
  // the program.
  if (auto status = cli.Parse(argc - 1, argv + 1)) return *status;
  if (!app.remaining().empty()) return cli.UnknownArgument(app.remaining().front());
  // True with just one of the two options, so that the mixing check and the missing-side check
  // below both see a half-given pair.
  const bool sides_given = !base_reports.empty() || !candidate_reports.empty();
  if (sides_given && (!reports.empty() || !by.empty())) {
    return cli.UsageError("give --base and --new, or the reports with --by, or BASE.json NEW.json: one of them");
  }
  if (sides_given && (base_reports.empty() || candidate_reports.empty())) {
    return cli.UsageError("give both --base and --new");
  }
  if (!sides_given && by.empty() && reports.size() != 2) return cli.UsageError("give two JSON reports, BASE then NEW");
  if (!by.empty() && reports.size() < 2) return cli.UsageError("--by needs the reports of both sides");
  double tolerance = 0;
  if (!tolerance_text.empty()) {
    if (auto problem = ParseSeconds("--tolerance", tolerance_text, 0, kMaxLogTime, tolerance)) {
      return cli.UsageError(*problem);
    }
  }
  EvidenceBounds bounds;
  if (!max_interval_text.empty()) {
    double seconds = 0;
    if (auto problem = ParseSeconds("--max-interval", max_interval_text, 0.001, kMaxLogTime, seconds)) {
      return cli.UsageError(*problem);
    }
    bounds.max_interval = seconds;
  }
  if (!failure_rise_text.empty()) {
    double percent = 0;
    // ParseSeconds serves here as a plain number parser with a range; the percentage is stored as
    // a fraction, 5 becoming 0.05.
    if (auto problem = ParseSeconds("--failure-rise", failure_rise_text, 0, 100, percent)) {
      return cli.UsageError(*problem);
    }
    bounds.failure_rise = percent / 100;
  }
  std::vector<std::string> inputs = reports;
  inputs.insert(inputs.end(), base_reports.begin(), base_reports.end());
  inputs.insert(inputs.end(), candidate_reports.begin(), candidate_reports.end());
  // Checked before any report is read. The page is written last, so without this a mistyped --html
  // could replace a report that had just been compared.
  for (const std::string& input : inputs) {
    if (!html.empty() && command_line::SameFile(html, input))
      return cli.Error("refusing to overwrite an input: " + html);
  }
  std::string error;
  // Stops at the first report that cannot be used and leaves its message in `error`. The
  // half-filled entry stays in `into`, so a caller has to give up on false, as those below do.
  const auto read_all = [&](const std::vector<std::string>& paths, std::vector<ReadRun>& into) {
    for (const std::string& path : paths) {
      if (!Read(path, into.emplace_back(), error)) return false;
    }
    return true;
  };

  // Two reports: the pair, as ever.
  if (!sides_given && by.empty()) {
    // A run against itself always says "no regression": it compares nothing.
    if (command_line::SameFile(reports[0], reports[1])) {
      return cli.UsageError("BASE and NEW are one file, " + reports[1] + ": give two runs");
    }
    ReadRun base, candidate;
    if (!Read(reports[0], base, error) || !Read(reports[1], candidate, error)) return cli.Error(error);
    // The path check above catches one file under two names; this one catches a copy of a report
    // saved as another file, which shows only once both are read.
    if (SameRun(base.run, candidate.run)) {
      return cli.UsageError("BASE and NEW are one run (" + RunIdentityText(base.run) + "): give two runs");
    }
    // Has to come before the samples are taken and the runs described, because it may change the
    // boot times of both.
    const std::string figure = ChooseFigure({&base, &candidate});
    const auto sample = [](const ReadRun& read) {
      return RunSample{read.run.summary.boot_times, read.findings.failures, read.run.summary.cycles};
    };
    const RunComparison comparison = CompareRuns(sample(base), sample(candidate), tolerance, bounds);
    // Without boot times the gate can only speak of failures: when they do not
    // settle it, the answer is not known, which is not a pass.
    if (!comparison.shift && !comparison.fails_more) {
      return cli.Error("cannot compare boot times: " +
                       (base.run.summary.boot_times.empty() ? base.path : candidate.path) + " timed no boot");
    }
    out << Describe("BASE", base) << "\n" << Describe("NEW", candidate) << "\n";
    out << figure << "\n";
    const std::string base_board = RunTitle(base.run.context), candidate_board = RunTitle(candidate.run.context);
    // Only a warning: the verdict and the exit status stay as the figures give them. The pooled
    // path instead compares a board with itself.
    if (base_board != candidate_board) {
      out << "warning: BASE ran on " << base_board << " and NEW on " << candidate_board
          << ": a difference between two boards is not one between two firmware versions\n";
    }
    for (const std::string& line : ComparisonLines(comparison)) out << line << "\n";
    out << ComparisonVerdict(comparison) << "\n";
    if (!html.empty()) {
      // The verdict is already printed by now, yet a page that cannot be written still makes the
      // status 2.
      if (!WriteComparePage(html, {base.path, base.run, base.data}, {candidate.path, candidate.run, candidate.data},
                            comparison, error)) {
        return cli.Error(error);
      }
      out << "wrote " << html << "\n";
    }
    // A regression is tested first, so it gives 1 even if the evidence is also thin elsewhere.
    return comparison.Regressed() ? 1 : comparison.Inconclusive() ? kInconclusiveStatus : 0;
  }

  // Several a side: board by board, pooled.
  std::vector<ReadRun> base, candidate;
  // With --by the sides are known only from the reports' contents, so all of them are read before
  // the split, and one unreadable report ends the command even if it would have joined neither
  // side.
  if (sides_given) {
    if (!read_all(base_reports, base) || !read_all(candidate_reports, candidate)) return cli.Error(error);
  } else {
    std::vector<ReadRun> all;
    if (!read_all(reports, all)) return cli.Error(error);
    if (auto problem = SplitByMeta(by, all, base, candidate)) return cli.Error(*problem);
  }
  // These pointers reach into the two vectors, which must not grow while the pointers are in use.
  std::vector<ReadRun*> every;
  for (auto* side : {&base, &candidate}) {
    for (ReadRun& read : *side) every.push_back(&read);
  }
  // Chosen once over both sides together, so that the boards are all measured by the same figure.
  const std::string figure = ChooseFigure(every);
  std::map<std::string, BoardSamples> boards;
  AddSide(base, true, boards);
  AddSide(candidate, false, boards);
  std::vector<BoardSamples> samples;
  // The map hands the boards over sorted by name, so the order of the reports on the command line
  // does not change the order of the samples.
  for (auto& entry : boards) samples.push_back(std::move(entry.second));
  const RunComparison comparison = ComparePooled(samples, tolerance, bounds);
  // Reached when the two sides share no board name; the answer is then an error with status 2, not
  // a pass.
  if (!comparison.pooled()) return cli.Error("no board ran on both sides: there is nothing to compare");
  if (!comparison.shift && !comparison.fails_more) {
    return cli.Error("cannot compare boot times: no board timed boots on both sides");
  }
  out << DescribeSide("BASE", base) << "\n" << DescribeSide("NEW", candidate) << "\n";
  out << figure << "\n";
  for (const std::string& line : ComparisonLines(comparison)) out << line << "\n";
  out << ComparisonVerdict(comparison) << "\n";
  if (!html.empty()) {
    const RunRecord base_run = PooledSide(base, comparison);
    const RunRecord candidate_run = PooledSide(candidate, comparison);
    // A pooled side has no single run's cycles to show, so the page gets an empty set for both.
    const RunCycles no_cycles;
    if (!WriteComparePage(html, {"pooled", base_run, no_cycles}, {"pooled", candidate_run, no_cycles}, comparison,
                          error)) {
      return cli.Error(error);
    }
    out << "wrote " << html << "\n";
  }
  return comparison.Regressed() ? 1 : comparison.Inconclusive() ? kInconclusiveStatus : 0;
}

}  // namespace cycle_monitor
