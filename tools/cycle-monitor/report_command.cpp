#include "tools/cycle-monitor/report_command.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/command_line/program_command_line.h"
#include "tools/command_line/same_file.h"
#include "tools/cycle-monitor/evidence/cycle_text.h"
#include "tools/cycle-monitor/evidence/html_report.h"
#include "tools/cycle-monitor/evidence/json_report_reader.h"
#include "tools/cycle-monitor/evidence/report_file.h"

namespace cycle_monitor {
namespace {

// The page must not take the place of what it is made from: the JSON report
// or a log in the log directory.
bool OverwritesInput(const std::string& json_path, const std::string& log_dir, const std::string& html_path) {
  if (command_line::SameFile(html_path, json_path)) return true;
  return !log_dir.empty() && command_line::InDirectory(html_path, log_dir) &&
         std::filesystem::path(html_path).extension() == ".log";
}

}  // namespace

int RunReportCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  command_line::ProgramCommandLine cli("cycle-monitor report",
                                       "Makes the HTML report of a run from its JSON report (written with --json).",
                                       out, err, "", "Usage: cycle-monitor report RUN.json --html FILE [OPTIONS]");
  CLI::App& app = cli.app();
  std::string json_path, html_path, log_dir;
  // Both are needed, and checked after parsing, so that an unknown option
  // is named before what is missing.
  app.add_option("RUN.json", json_path, "The run's JSON report (needed)")->type_name("");
  app.add_option("--html", html_path, "Write the HTML report here (needed)")->type_name("FILE");
  app.add_option("--log-dir", log_dir, "The run's --log-dir: the failed cycles' logs are shown from it")
      ->type_name("DIR");
  app.allow_extras();
  if (auto status = cli.Parse(argc - 1, argv + 1)) return *status;
  const std::vector<std::string> extras = app.remaining();
  if (!extras.empty()) {
    const std::string& extra = extras.front();
    return cli.UsageError(
        (extra.size() > 1 && extra.front() == '-' ? "unknown argument " : "one JSON report only, not also ") + extra);
  }
  if (json_path.empty()) return cli.UsageError("give the run's JSON report");
  if (html_path.empty()) return cli.UsageError("give --html FILE, where the page goes");
  if (OverwritesInput(json_path, log_dir, html_path)) return cli.Error("refusing to overwrite an input: " + html_path);
  if (!log_dir.empty() && !std::filesystem::is_directory(log_dir)) {
    return cli.Error("the log directory " + log_dir + " does not exist");
  }
  std::ifstream in(json_path, std::ios::binary);
  if (!in) return cli.Error("cannot read " + json_path);
  HtmlRun run;
  HtmlRunData data;
  std::string error;
  if (!ReadJsonReport(in, run, data, error)) return cli.Error(json_path + ": " + error);
  run.context.log_dir = log_dir;
  if (!WriteHtmlReport(html_path, run, data, error)) return cli.Error(error);
  // A page on standard output is all that goes there.
  (html_path == kStandardOutput ? err : out) << "wrote " << html_path << ": " << Counted(run.summary.cycles, "cycle", "cycles") << ", " << data.failure_count()
      << " failed, run " << (run.passed ? "passed" : "FAILED") << "\n";
  return 0;
}

}  // namespace cycle_monitor
