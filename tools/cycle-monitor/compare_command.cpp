#include "tools/cycle-monitor/compare_command.h"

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
  if (read.run.summary.cycles == 0) {
    error = path + " has no cycle to compare";
    return false;
  }
  read.findings = ExamineRun(read.run);
  return true;
}

std::string Describe(const char* label, const ReadRun& read) {
  return std::string(label) + ": " + RunTitle(read.run.context) + " (" + read.path + "), " +
         Counted(read.run.summary.cycles, "cycle", "cycles") + ", " + std::to_string(read.findings.failures) +
         " failed, " + Counted(read.run.summary.boots_timed, "boot", "boots") + " timed";
}

}  // namespace

int RunCompareCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  command_line::ProgramCommandLine cli(
      "cycle-monitor compare",
      "Compares two runs from their JSON reports: the difference of their median boot times with a 95 % bootstrap "
      "interval, the Mann-Whitney test of their boot times, and their failure rates (Clopper-Pearson intervals, "
      "Fisher's exact test). Exit status 1 when NEW is slower than BASE by more than the tolerance with 95 % "
      "confidence (the interval's lower bound is above it) or fails more often (one-sided p < 0.05), 0 when not, "
      "2 for bad input, 3 when inconclusive (too few timed boots a side for the interval to hold its error rate).",
      out, err, "", "Usage: cycle-monitor compare BASE.json NEW.json [--html FILE] [--tolerance SECONDS]");
  CLI::App& app = cli.app();
  std::vector<std::string> reports;
  std::string html, tolerance_text;
  app.add_option("BASE.json NEW.json", reports, "The two runs' JSON reports: the base, then the new run")
      ->type_name("");
  app.add_option("--html", html, "Also draw both runs' boot times on one page here")->type_name("FILE");
  app.add_option("--tolerance", tolerance_text,
                 "How much slower NEW may boot (its median) before it fails the comparison (default 0)")
      ->type_name("SECONDS");
  app.allow_extras();
  if (auto status = cli.Parse(argc - 1, argv + 1)) return *status;
  if (!app.remaining().empty()) return cli.UnknownArgument(app.remaining().front());
  if (reports.size() != 2) return cli.UsageError("give two JSON reports, BASE then NEW");
  double tolerance = 0;
  if (!tolerance_text.empty()) {
    if (auto problem = ParseSeconds("--tolerance", tolerance_text, 0, kMaxLogTime, tolerance)) {
      return cli.UsageError(*problem);
    }
  }
  if (!html.empty() && (command_line::SameFile(html, reports[0]) || command_line::SameFile(html, reports[1]))) {
    return cli.Error("refusing to overwrite an input: " + html);
  }
  // A run against itself always says "no regression": it compares nothing.
  if (command_line::SameFile(reports[0], reports[1])) {
    return cli.UsageError("BASE and NEW are one file, " + reports[1] + ": give two runs");
  }
  ReadRun base, candidate;
  std::string error;
  if (!Read(reports[0], base, error) || !Read(reports[1], candidate, error)) return cli.Error(error);
  if (SameRun(base.run, candidate.run)) {
    return cli.UsageError("BASE and NEW are one run (" + RunIdentityText(base.run) + "): give two runs");
  }
  const auto sample = [](const ReadRun& read) {
    return RunSample{read.run.summary.boot_times, read.findings.failures, read.run.summary.cycles};
  };
  const RunComparison comparison = CompareRuns(sample(base), sample(candidate), tolerance);
  // Without boot times the gate can only speak of failures: when they do not
  // settle it, the answer is not known, which is not a pass.
  if (!comparison.shift && !comparison.fails_more) {
    return cli.Error("cannot compare boot times: " +
                     (base.run.summary.boot_times.empty() ? base.path : candidate.path) + " timed no boot");
  }
  out << Describe("BASE", base) << "\n" << Describe("NEW", candidate) << "\n";
  for (const std::string& line : ComparisonLines(comparison)) out << line << "\n";
  out << ComparisonVerdict(comparison) << "\n";
  if (!html.empty()) {
    if (!WriteComparePage(html, {base.path, base.run, base.data}, {candidate.path, candidate.run, candidate.data},
                          comparison, error)) {
      return cli.Error(error);
    }
    out << "wrote " << html << "\n";
  }
  return comparison.Regressed() ? 1 : comparison.Inconclusive() ? kInconclusiveStatus : 0;
}

}  // namespace cycle_monitor
