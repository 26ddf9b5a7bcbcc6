// cycle-monitor: watches the reboot cycle of reboot-stress on a console.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "tools/cycle-monitor/compare_command.h"
#include "tools/cycle-monitor/console_factory.h"
#include "tools/cycle-monitor/console_settings.h"
#include "tools/cycle-monitor/evidence/cycle_text.h"
#include "tools/cycle-monitor/evidence/report.h"
#include "tools/cycle-monitor/journal_command.h"
#include "tools/cycle-monitor/journal_cross_check.h"
#include "tools/cycle-monitor/options.h"
#include "tools/cycle-monitor/output_paths.h"
#include "tools/cycle-monitor/progress.h"
#include "tools/cycle-monitor/report_command.h"
#include "tools/cycle-monitor/run_context.h"
#include "tools/cycle-monitor/run_loop.h"
#include "tools/cycle-monitor/session.h"
#include "tools/process/child_process.h"

namespace cycle_monitor {
namespace {

int SetupError(const std::string& message) {
  std::cerr << "cycle-monitor: " << message << "\n";
  return 2;
}

bool OpenReports(const Options& options, const ReportContext& context, Session& session, std::string& error) {
  // The log directory first: a run refused there has written no report.
  if (!session.OpenLogs(error)) return false;
  for (const ReportOutput& output : kReportOutputs) {
    const std::string& path = options.*output.path;
    if (path.empty()) continue;
    auto report = output.open(path, context, error);
    if (!report) return false;
    session.AddReport(std::move(report));
  }
  return true;
}

SessionSettings MakeSettings(const Options& options, const ConsoleTraits& console) {
  SessionSettings settings;
  settings.tracker.hang_timeout = options.hang_timeout;
  settings.tracker.stop_timeout = options.stop_timeout;
  settings.tracker.max_boot_time = options.max_boot_time;
  settings.tracker.recover_slow_boot = options.recover_slow_boot;
  settings.label = MakeRunLabel(options);
  settings.cycles = options.cycles;
  settings.duration = options.duration;
  settings.recover_on_hang = !options.on_hang.empty();
  settings.log_dir = options.log_dir;
  settings.hang_log_fallback_dir = CycleLogDirectory(options);
  settings.hang_log_in_fresh_folder = settings.hang_log_fallback_dir.empty();
  ApplyConsoleTraits(
      console, ReplayChoices{options.hang_timeout_given, options.stop_timeout_given, options.max_boot_time.has_value()},
      settings);
  return settings;
}

int Monitor(Options options) {
  // Whatever the console program or the recovery command leaves running
  // (a daemon in a session of its own) is stopped when the run ends.
  const child_process::OrphanReaper reaper(2.0);
  if (auto error = CheckOutputPaths(options)) return SetupError(*error);
  std::optional<QemuBoot> qemu;
  if (options.console == ConsoleKind::kQemu) {
    // Hashed before QEMU starts: the image as it was booted.
    std::string error;
    if (!DescribeQemuBoot(options, qemu.emplace(), error)) return SetupError(error);
  }
  // An image that keeps the machine's journal is booted writable, as a stick
  // would be, and its journal held against the console at the end. Any other
  // image stays read-only: the monitor never writes the image under test
  // unless `journal new` (or the image's maker) asked the machine to.
  std::optional<JournalBaseline> journal;
  if (options.console == ConsoleKind::kQemu) journal = ImageJournal(options.qemu_image);
  options.qemu_image_writable = journal.has_value();
  asio::io_context io;
  auto console = MakeConsoleSource(options);
  if (auto error = console->Open(io)) return SetupError(*error);
  const ConsoleTraits traits = console->Traits();
  SessionSettings settings = MakeSettings(options, traits);
  if (journal) {
    settings.cross_check = [&journal](const Summary& summary) { return CrossCheckJournal(*journal, summary); };
  }
  RunLoop run(io, *console, options.on_hang, options.hang_timeout);
  Session session(settings, run, 0);
  // A report on standard output is all that goes there: the notes go to standard error.
  std::FILE* notes = ReportOnStandardOutput(options) ? stderr : stdout;
  Progress progress(notes, traits.real_time && isatty(fileno(notes)) == 1, options.cycles);
  if (settings.label.name) progress.SetName(*settings.label.name);
  session.SetProgress(&progress);
  std::string error;
  ReportContext context = MakeReportContext(options, settings, console->Describe(), qemu);
  context.csv_path = options.csv;  // the page links to it
  if (!OpenReports(options, context, session, error)) return SetupError(error);
  if (!traits.notice.empty()) progress.Note(traits.notice);
  if (journal) progress.Note("the image keeps the machine's journal (journal=on): booted writable, checked at the end");
  if (!settings.tracker.timed) progress.Note("the log has no times: boot times and hangs cannot be measured");
  if (traits.real_time) {
    progress.Note("watching " + console->Describe() +
                  (options.cycles ? ", " + Counted(*options.cycles, "cycle", "cycles") : ""));
  }
  const int status = run.Run(session);
  // Where everything went, a line each.
  for (const ReportOutput& output : kReportOutputs) {
    const std::string& path = options.*output.path;
    if (!path.empty()) progress.Note(std::string(output.label) + ": " + path);
  }
  if (!options.log_dir.empty()) {
    progress.Note("console log: " + options.log_dir + "/console.log");
    if (session.cycle_logs_kept() > 0) {
      progress.Note("logs of failed cycles: " + std::to_string(session.cycle_logs_kept()) + " in " + options.log_dir);
    }
  }
  // Input found unusable in mid-run: the reports say how far it went, and
  // the program ends as for any bad input.
  if (auto bad = console->InputError()) return SetupError(*bad);
  return status;
}

}  // namespace
}  // namespace cycle_monitor

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  try {
    if (argc > 1 && std::string_view(argv[1]) == "report") {
      return cycle_monitor::RunReportCommand(argc, argv, std::cout, std::cerr);
    }
    if (argc > 1 && std::string_view(argv[1]) == "journal") {
      return cycle_monitor::RunJournalCommand(argc, argv, std::cout, std::cerr);
    }
    if (argc > 1 && std::string_view(argv[1]) == "compare") {
      return cycle_monitor::RunCompareCommand(argc, argv, std::cout, std::cerr);
    }
    cycle_monitor::Options options;
    if (auto status = cycle_monitor::ParseOptions(argc, argv, options, std::cout, std::cerr)) return *status;
    return cycle_monitor::Monitor(options);
  } catch (const std::exception& error) {
    std::cerr << "cycle-monitor: " << error.what() << "\n";
    return 2;
  }
}
