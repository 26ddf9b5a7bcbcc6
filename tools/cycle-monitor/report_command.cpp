#include "tools/cycle-monitor/report_command.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/command_line/command_line_messages.h"
#include "tools/cycle-monitor/evidence/cycle_text.h"
#include "tools/cycle-monitor/evidence/html_report.h"
#include "tools/cycle-monitor/evidence/json_report_reader.h"

namespace cycle_monitor {
namespace {

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) && !error;
}

// The page must not take the place of what it is made from: the JSON report
// or a log in the log directory.
bool OverwritesInput(const std::string& json_path, const std::string& log_dir, const std::string& html_path) {
  if (SameFile(html_path, json_path)) return true;
  if (log_dir.empty()) return false;
  const std::filesystem::path html(html_path);
  return SameFile(html.has_parent_path() ? html.parent_path().string() : ".", log_dir) && html.extension() == ".log";
}

}  // namespace

int RunReportCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app{"Makes the HTML report of a run from its JSON report (written with --json).", "cycle-monitor report"};
  std::string json_path, html_path, log_dir;
  // Both are needed, and checked after parsing, so that an unknown option
  // is named before what is missing.
  app.add_option("RUN.json", json_path, "The run's JSON report (needed)")->type_name("");
  app.add_option("--html", html_path, "Write the HTML report here (needed)")->type_name("FILE");
  app.add_option("--log-dir", log_dir, "The run's --log-dir: the failed cycles' logs are shown from it")
      ->type_name("DIR");
  app.allow_extras();
  const auto refuse = [&err](const std::string& message) {
    err << "cycle-monitor report: " << message << " (see --help)\n";
    return 2;
  };
  try {
    app.parse(argc - 1, argv + 1);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return 0;
  } catch (const CLI::ParseError& error) {
    return refuse(command_line::Reworded(error));
  }
  const std::vector<std::string> extras = app.remaining();
  if (!extras.empty()) {
    const std::string& extra = extras.front();
    return refuse((extra.size() > 1 && extra.front() == '-' ? "unknown argument " : "one JSON report only, not also ") +
                  extra);
  }
  if (json_path.empty()) return refuse("give the run's JSON report");
  if (html_path.empty()) return refuse("give --html FILE, where the page goes");
  if (OverwritesInput(json_path, log_dir, html_path)) {
    err << "cycle-monitor report: refusing to overwrite an input: " << html_path << "\n";
    return 2;
  }
  if (!log_dir.empty() && !std::filesystem::is_directory(log_dir)) {
    err << "cycle-monitor report: the log directory " << log_dir << " does not exist\n";
    return 2;
  }
  std::ifstream in(json_path, std::ios::binary);
  if (!in) {
    err << "cycle-monitor report: cannot read " << json_path << "\n";
    return 2;
  }
  HtmlRun run;
  HtmlRunData data;
  std::string error;
  if (!ReadJsonReport(in, run, data, error)) {
    err << "cycle-monitor report: " << json_path << ": " << error << "\n";
    return 2;
  }
  run.log_dir = log_dir;
  if (!WriteHtmlReport(html_path, run, data, error)) {
    err << "cycle-monitor report: " << error << "\n";
    return 2;
  }
  out << "wrote " << html_path << ": " << Counted(run.summary.cycles, "cycle", "cycles") << ", " << data.failure_count()
      << " failed, run " << (run.passed ? "passed" : "FAILED") << "\n";
  return 0;
}

}  // namespace cycle_monitor
