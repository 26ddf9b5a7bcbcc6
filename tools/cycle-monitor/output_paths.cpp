/*
 * Refuses a run whose outputs would collide, before they are opened. CheckOutputPaths gathers the
 * report files and the console log into one list, then tests that list against itself, against the
 * folder that failed cycles' logs go to, against the files the run reads and against the locks
 * other runs hold. The first conflict found comes back as a sentence to show, and nullopt means
 * the run may go ahead. CycleLogDirectory supplies the folder for those tests, so it must name the
 * place where the logs really go. PointLink stands apart from the checks: it swaps a symbolic link
 * to a new target.
 */
#include "tools/cycle-monitor/output_paths.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "tools/command_line/same_file.h"
#include "tools/cycle-monitor/evidence/cycle_log_path.h"
#include "tools/cycle-monitor/evidence/cycle_text.h"
#include "tools/cycle-monitor/evidence/report_file.h"
#include "tools/process/file_lock.h"

namespace cycle_monitor {
namespace {

namespace fs = std::filesystem;
using command_line::InDirectory;
using command_line::SameFile;

struct Output {
  std::string what;  // "--json", "the console log"
  std::string path;
};

// Could a failed cycle's log, written in `directory`, land on `file`?
bool CycleLogCouldOverwrite(const std::string& file, const std::string& directory) {
  // The name and the folder must both match, so a report may share the folder with the logs as
  // long as it is not named like one. With no folder known there is nothing to collide with.
  return !directory.empty() && IsCycleLogName(fs::path(file).filename().string()) && InDirectory(file, directory);
}

// A report written to standard output: "-", or a path that is it (/dev/stdout).
bool ToStandardOutput(const std::string& path) {
  return path == kStandardOutput || (!path.empty() && SameFile(path, "/dev/stdout"));
}

}  // namespace

std::optional<std::string> PointLink(const std::string& link, const std::string& target) {
  const fs::path at(link);
  fs::path to(target);
  std::error_code error;
  // A target in the link's own folder is stored as its bare file name, so the folder can be moved
  // without breaking the link: logs/latest pointing at logs/a.log holds just a.log.
  if (fs::absolute(to, error).parent_path() == fs::absolute(at, error).parent_path()) to = to.filename();
  // A new link beside the old one, renamed over it: never a moment without one.
  const fs::path fresh = at.parent_path() / ("." + at.filename().string() + ".new");
  // create_symlink does not replace an existing name, so a leftover from an interrupted call would
  // make it fail. A missing file is no error here, and create_symlink sets the error code afresh.
  fs::remove(fresh, error);
  fs::create_symlink(to, fresh, error);
  if (!error) fs::rename(fresh, at, error);
  if (error) {
    fs::remove(fresh, error);
    return "cannot point " + link + " at " + target + ": " + error.message();
  }
  return std::nullopt;
}

std::string CycleLogDirectory(const OutputPlan& outputs) {
  if (!outputs.log_dir.empty()) return outputs.log_dir;
  for (const ReportOutput& report : kReportOutputs) {
    const std::string& path = outputs.*report.path;
    // The overloads that take an error code keep an unreadable path from throwing. A report that
    // does not exist yet passes the test below, as only an existing path that is no regular file
    // is skipped.
    std::error_code error;
    // A report written to a pipe or a device has no folder of its own.
    if (path.empty() || path == kStandardOutput || (fs::exists(path, error) && !fs::is_regular_file(path, error))) {
      continue;
    }
    const fs::path folder = fs::path(path).parent_path();
    // A bare name such as run.json has an empty parent path; "." stands for it because an empty
    // result means that there is no folder.
    return folder.empty() ? "." : folder.string();
  }
  return "";
}

bool ReportOnStandardOutput(const OutputPlan& outputs) {
  for (const ReportOutput& report : kReportOutputs) {
    if (ToStandardOutput(outputs.*report.path)) return true;
  }
  return false;
}

std::optional<std::string> CheckOutputPaths(const OutputPlan& plan, const ConsolePlan& console) {
  std::vector<Output> outputs;
  std::string on_standard_output;
  for (const ReportOutput& report : kReportOutputs) {
    const std::string& path = plan.*report.path;
    if (path.empty()) continue;
    // Only "-" stays off the list, as it names no file. A path such as /dev/stdout is listed and
    // also counted as standard output below.
    if (path != kStandardOutput) outputs.push_back({std::string(report.option), path});
    if (!ToStandardOutput(path)) continue;
    // The JUnit report writes its counts last, at its top: a stream cannot take that.
    if (report.option == "--junit" && path == kStandardOutput) {
      return "--junit cannot write to standard output (-): its counts are written last, at the top; give a file";
    }
    // Standard output can hold one report: --html - with --json /dev/stdout ends here, although
    // the two paths differ as text.
    if (!on_standard_output.empty()) {
      return on_standard_output + " and " + std::string(report.option) + " would both write standard output";
    }
    on_standard_output = report.option;
  }
  if (!plan.log_dir.empty()) outputs.push_back({"the console log of --log-dir", plan.log_dir + "/console.log"});

  // Starting j after i tests each pair once and never an output against itself.
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      if (SameFile(outputs[i].path, outputs[j].path)) {
        return outputs[i].what + " and " + outputs[j].what + " would both write " + outputs[j].path;
      }
    }
  }
  // Without --log-dir this is the folder of a report file, so a report whose own name looks like a
  // cycle log is refused even when it is the only output.
  const std::string cycle_logs = CycleLogDirectory(plan);
  for (const Output& output : outputs) {
    if (CycleLogCouldOverwrite(output.path, cycle_logs)) {
      return output.what + " " + output.path + " is where a failed cycle's log would be written";
    }
  }
  // For a record, the console's argument is the path of the log to replay, so it is compared as a
  // file; for other kinds of console it is left alone.
  if (IsRecord(console.kind)) {
    const std::string& record = console.argument;
    for (const Output& output : outputs) {
      if (SameFile(output.path, record)) {
        return "refusing to overwrite the log being replayed: " + output.path;
      }
    }
    if (CycleLogCouldOverwrite(record, cycle_logs)) {
      return "refusing to replay " + record +
             " where this run writes its failed cycles' logs: it could be overwritten (give --log-dir elsewhere)";
    }
  }
  if (!console.lava_job.empty()) {
    for (const Output& output : outputs) {
      if (SameFile(output.path, console.lava_job)) return "refusing to overwrite the LAVA job: " + output.path;
    }
    if (CycleLogCouldOverwrite(console.lava_job, cycle_logs)) {
      return "refusing to read the LAVA job " + console.lava_job +
             " where this run writes its failed cycles' logs: it could be overwritten (give --log-dir elsewhere)";
    }
  }
  // Locks are asked about last, so a conflict within this run's own options is reported first,
  // whatever other runs are doing.
  if (!plan.log_dir.empty()) {
    if (auto holder = file_lock::HeldBy(FolderLockPath(plan.log_dir))) {
      return InUseByAnotherRun("the log directory " + plan.log_dir, *holder);
    }
  }
  for (const Output& output : outputs) {
    if (auto holder = file_lock::HeldBy(output.path)) return InUseByAnotherRun(output.path, *holder);
  }
  return std::nullopt;
}

}  // namespace cycle_monitor
