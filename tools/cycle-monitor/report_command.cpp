#include "tools/cycle-monitor/report_command.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/command_line/program_command_line.h"
#include "tools/command_line/same_file.h"
#include "tools/cycle-monitor/evidence/cycle_text.h"
#include "tools/cycle-monitor/evidence/report_file.h"
#include "tools/cycle-monitor/pages/fleet_page.h"
#include "tools/cycle-monitor/pages/html_page.h"
#include "tools/cycle-monitor/pages/html_report.h"
#include "tools/cycle-monitor/pages/trend_page.h"
#include "tools/cycle-monitor/runs/json_report_reader.h"
#include "tools/cycle-monitor/runs/run_findings.h"
#include "tools/cycle-monitor/runs/run_identity.h"
#include "tools/process/file_lock.h"

namespace cycle_monitor {
namespace {

namespace fs = std::filesystem;

struct ReportRequest {
  std::vector<std::string> reports;
  std::string html;
  std::string log_dir;
  std::string csv;
  std::string pages;
  std::string group_by;
  std::string trends;
  bool folder = false;  // a folder of runs was given: always an index
};

// The JSON reports under a folder of runs (the unit's /var/lib/reboot-stress,
// a board's folder in it, or any tree of reports), in path order. Links are
// not followed: a board's "last" is one of its runs, which must count once.
std::vector<std::string> ReportsUnder(const std::string& folder, std::string& error) {
  std::vector<std::string> reports;
  std::error_code failed;
  fs::recursive_directory_iterator walk(folder, fs::directory_options::none, failed);
  for (; !failed && walk != fs::recursive_directory_iterator(); walk.increment(failed)) {
    if (walk->is_symlink() || !walk->is_regular_file() || walk->path().extension() != ".json") continue;
    reports.push_back(walk->path().string());
  }
  if (failed) {
    error = "cannot read the folder " + folder + ": " + failed.message();
    return {};
  }
  if (reports.empty()) error = "there is no JSON report under " + folder;
  std::sort(reports.begin(), reports.end());
  return reports;
}

// Reads a run's report; a run in progress is told from a killed one by the
// lock its monitor holds on the report while it writes.
bool ReadRun(const std::string& path, RunRecord& run, RunCycles& data, std::string& error) {
  // A live monitor rewrites the report's tail after each cycle: a read that
  // met it half-written is tried again while the monitor holds the file.
  for (int attempt = 0;; ++attempt) {
    if (ReadJsonReportFile(path, run, data, error)) break;
    if (attempt == 4 || !file_lock::HeldBy(path)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  run.running = !run.finished && file_lock::HeldBy(path).has_value();
  return true;
}

// One run's own page, as at the end of the run.
// `out` takes the closing line: standard error when the page itself goes to standard output.
int WriteRunPage(const command_line::ProgramCommandLine& cli, const ReportRequest& request, std::ostream& out) {
  const std::string& report = request.reports.front();
  // The page must not take the place of what it is made from: the JSON
  // report, the CSV it links to, or a log in the log directory.
  if (command_line::SameFile(request.html, report) ||
      (!request.csv.empty() && command_line::SameFile(request.html, request.csv)) ||
      (!request.log_dir.empty() && command_line::InDirectory(request.html, request.log_dir) &&
       fs::path(request.html).extension() == ".log")) {
    return cli.Error("refusing to overwrite an input: " + request.html);
  }
  if (!request.log_dir.empty() && !fs::is_directory(request.log_dir)) {
    return cli.Error("the log directory " + request.log_dir + " does not exist");
  }
  if (!request.csv.empty() && !fs::is_regular_file(request.csv)) {
    return cli.Error("cannot link the CSV report " + request.csv + ": there is no such file");
  }
  RunRecord run;
  RunCycles data;
  std::string error;
  if (!ReadRun(report, run, data, error)) return cli.Error(error);
  if (!request.log_dir.empty()) run.context.log_dir = request.log_dir;
  run.context.csv_path = request.csv;
  if (!WriteHtmlReport(request.html, run, data, error)) return cli.Error(error);
  const RunFindings findings = ExamineRun(run);
  out << "wrote " << request.html << ": " << Counted(run.summary.cycles, "cycle", "cycles") << ", "
      << data.failure_count() << " failed, run "
      << (findings.running  ? "running"
          : findings.passed ? "passed"
                            : "FAILED")
      << "\n";
  return 0;
}

// Where each run's page goes under --pages: its report's name with .html,
// numbered when that page is taken already ("a.json" twice and "a-2.json":
// a.html, a-2.html, a-2-2.html), so that every run has a page of its own.
std::vector<std::string> PagePaths(const std::vector<std::string>& reports, const std::string& pages) {
  std::vector<std::string> paths;
  std::set<std::string> taken;
  for (const std::string& report : reports) {
    const std::string stem = fs::path(report).stem().string();
    std::string name = stem + ".html";
    for (int number = 2; taken.contains(name); ++number) name = stem + "-" + std::to_string(number) + ".html";
    taken.insert(name);
    paths.push_back((fs::path(pages) / name).string());
  }
  return paths;
}

// The index of several runs, and with --pages each run's page beside it.
int WriteIndex(const command_line::ProgramCommandLine& cli, const ReportRequest& request, std::ostream& out) {
  if (!request.log_dir.empty()) return cli.UsageError("--log-dir goes with one report, not an index of several");
  if (!request.csv.empty()) return cli.UsageError("--csv goes with one report, not an index of several");
  const std::vector<std::string> pages =
      request.pages.empty() ? std::vector<std::string>() : PagePaths(request.reports, request.pages);
  for (const std::string& report : request.reports) {
    if (command_line::SameFile(request.html, report)) return cli.Error("refusing to overwrite an input: " + report);
    for (const std::string& page : pages) {
      if (command_line::SameFile(page, report)) return cli.Error("refusing to overwrite an input: " + report);
    }
  }
  for (const std::string& page : pages) {
    if (command_line::SameFile(page, request.html)) return cli.Error("a run's page would be the index: " + page);
  }
  if (!request.trends.empty()) {
    if (request.html == kStandardOutput || request.trends == kStandardOutput) {
      return cli.UsageError("--trends goes with an index written to a file, each to a file of its own");
    }
    if (command_line::SameFile(request.trends, request.html)) return cli.UsageError("--trends would be the index");
    for (const std::string& report : request.reports) {
      if (command_line::SameFile(request.trends, report)) return cli.Error("refusing to overwrite an input: " + report);
    }
    for (const std::string& page : pages) {
      if (command_line::SameFile(request.trends, page)) return cli.Error("a run's page would be the trends: " + page);
    }
  }
  // Every report is read and checked before anything is written: a bad one
  // late in the list must not leave the pages of the others rewritten under
  // an index that still shows the old runs.
  struct Run {
    RunRecord record;
    RunCycles data;
  };
  std::vector<Run> runs(request.reports.size());
  std::string error;
  for (std::size_t i = 0; i < request.reports.size(); ++i) {
    if (!ReadRun(request.reports[i], runs[i].record, runs[i].data, error)) return cli.Error(error);
    for (std::size_t j = 0; j < i; ++j) {
      if (SameRun(runs[i].record, runs[j].record)) {
        return cli.UsageError(request.reports[i] + " and " + request.reports[j] + " are one run (" +
                              RunIdentityText(runs[i].record) + "): give it once");
      }
    }
  }
  std::error_code failed;
  if (!request.pages.empty() && !fs::create_directories(request.pages, failed) && failed) {
    return cli.Error("cannot make the folder " + request.pages + ": " + failed.message());
  }
  std::vector<FleetRow> rows;
  std::vector<std::string> run_pages;
  for (std::size_t i = 0; i < request.reports.size(); ++i) {
    const std::string& report = request.reports[i];
    const RunRecord& run = runs[i].record;
    const RunCycles& data = runs[i].data;
    std::string page;
    if (!pages.empty()) {
      page = pages[i];
      if (!WriteHtmlReport(page, run, data, error)) return cli.Error(error);
    } else {
      // A page made earlier beside the report, under the same name.
      const std::string beside = fs::path(report).replace_extension(".html").string();
      if (fs::is_regular_file(beside) && !command_line::SameFile(beside, request.html)) page = beside;
    }
    rows.push_back(SumUpRun(run, data, report, page.empty() ? "" : LinkFrom(request.html, page)));
    run_pages.push_back(page);
  }
  FleetLayout layout;
  layout.group_by = request.group_by;
  if (!request.trends.empty()) {
    layout.trends_href = LinkFrom(request.html, request.trends);
    // The trends page links each run's page from where it stands itself.
    std::vector<FleetRow> from_trends = rows;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      from_trends[i].href = run_pages[i].empty() ? "" : LinkFrom(request.trends, run_pages[i]);
    }
    if (!WriteTrendPage(request.trends, BuildTrends(from_trends), LinkFrom(request.trends, request.html), error)) {
      return cli.Error(error);
    }
  }
  if (!WriteFleetPage(request.html, rows, error, layout)) return cli.Error(error);
  const FleetCount count = CountRuns(rows);
  out << "wrote " << request.html << ": " << Counted(rows.size(), "run", "runs") << ", ";
  if (count.running) out << count.running << " running, ";
  out << (count.failed                  ? std::to_string(count.failed) + " FAILED"
          : count.running == count.runs ? std::string("none finished")
                                        : std::string(count.running ? "the others passed" : "all passed"));
  if (!pages.empty()) out << "; each run's page in " << request.pages;
  if (!request.trends.empty()) out << "; the trends in " << request.trends;
  out << "\n";
  return 0;
}

}  // namespace

int RunReportCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  command_line::ProgramCommandLine cli(
      "cycle-monitor report",
      "Makes the HTML pages of runs from their JSON reports (written with --json). One report: the run's own "
      "page. Several, a folder of them, or --pages: an index with a row a run (its verdict, failures, boot times and "
      "a small plot), linking to each run's page. A report is read up to 1 GiB, no text in it longer than 1 MiB.",
      out, err, "", "Usage: cycle-monitor report RUN.json|FOLDER... --html FILE [OPTIONS]");
  CLI::App& app = cli.app();
  ReportRequest request;
  // Both are needed, and checked after parsing, so that an unknown option
  // is named before what is missing.
  app.add_option("RUN.json", request.reports,
                 "The runs' JSON reports (at least one), or folders of them: every .json under a folder, links "
                 "not followed")
      ->type_name("");
  app.add_option("--html", request.html, "Write the page (or the index of several runs) here (needed)")
      ->type_name("FILE");
  app.add_option("--log-dir", request.log_dir,
                 "One run's --log-dir: the failed cycles' logs are shown from it (default: the one its report records)")
      ->type_name("DIR");
  app.add_option("--csv", request.csv, "One run's CSV report (written with --csv): its page links to it")
      ->type_name("FILE");
  app.add_option("--pages", request.pages,
                 "Write each run's own page here too, named after its report, and link the index to them; "
                 "without it the index links to a page found beside a report under its name (run.json: run.html)")
      ->type_name("DIR");
  app.add_option("--group-by", request.group_by,
                 "Group the index's rows by KEY: \"name\" (the board) or a --meta key such as firmware; a heading "
                 "and a summary a group")
      ->type_name("KEY");
  app.add_option("--trends", request.trends,
                 "Write a page of the runs over time here too: for each board and each firmware version (--meta "
                 "firmware), each run's boot-time median, 95th percentile and failed cycles at its start")
      ->type_name("FILE");
  app.allow_extras();
  if (auto status = cli.Parse(argc - 1, argv + 1)) return *status;
  if (!app.remaining().empty()) return cli.UnknownArgument(app.remaining().front());
  if (request.reports.empty()) return cli.UsageError("give the run's JSON report");
  if (request.html.empty()) return cli.UsageError("give --html FILE, where the page goes");
  // A folder stands for the reports under it, found before any is read.
  std::vector<std::string> reports;
  for (const std::string& given : request.reports) {
    if (!fs::is_directory(given)) {
      reports.push_back(given);
      continue;
    }
    std::string error;
    const std::vector<std::string> found = ReportsUnder(given, error);
    if (found.empty()) return cli.Error(error);
    reports.insert(reports.end(), found.begin(), found.end());
    request.folder = true;
  }
  request.reports = reports;
  for (std::size_t i = 0; i < request.reports.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (command_line::SameFile(request.reports[i], request.reports[j])) {
        return cli.UsageError(request.reports[i] + " is given twice");
      }
    }
  }
  const bool index = request.reports.size() > 1 || !request.pages.empty() || request.folder;
  if (!index && (!request.group_by.empty() || !request.trends.empty())) {
    return cli.UsageError(std::string(request.trends.empty() ? "--group-by" : "--trends") +
                          " goes with an index of several runs, not one run's page");
  }
  if (!index) return WriteRunPage(cli, request, request.html == kStandardOutput ? err : out);
  return WriteIndex(cli, request, out);
}

}  // namespace cycle_monitor
