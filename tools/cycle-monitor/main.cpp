// cycle-monitor: watches the reboot cycle of reboot-stress on a console.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "tools/command_line/message_text.h"
#include "tools/cycle-monitor/compare_command.h"
#include "tools/cycle-monitor/console_factory.h"
#include "tools/cycle-monitor/console_settings.h"
#include "tools/cycle-monitor/evidence/cycle_text.h"
#include "tools/cycle-monitor/evidence/report.h"
#include "tools/cycle-monitor/journal_command.h"
#include "tools/cycle-monitor/journal_cross_check.h"
#include "tools/cycle-monitor/monitor_plan.h"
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
  command_line::WriteMessage(std::cerr, "cycle-monitor", message);
  return 2;
}

bool OpenReports(const OutputPlan& outputs, const ReportContext& context, Session& session, std::string& error) {
  // The log directory first: a run refused there has written no report.
  if (!session.OpenLogs(error)) return false;
  for (const ReportOutput& output : kReportOutputs) {
    const std::string& path = outputs.*output.path;
    if (path.empty()) continue;
    auto report = output.open(path, context, error);
    if (!report) return false;
    session.AddReport(std::move(report));
  }
  return true;
}

// The plan's settings, completed once the console is open and says what it is.
SessionSettings SettingsInForce(const MonitorPlan& plan, const ConsoleTraits& console) {
  SessionSettings settings = plan.session.settings;
  // A live run starts when its console is open; a record's start is its own.
  if (!IsRecord(plan.console.kind)) settings.label.started_at = UtcNow();
  ApplyConsoleTraits(console, plan.session.replay_choices, settings);
  return settings;
}

int Monitor(const MonitorPlan& plan) {
  // Whatever the console program or the recovery command leaves running
  // (a daemon in a session of its own) is stopped when the run ends.
  const child_process::OrphanReaper reaper(2.0);
  if (auto error = CheckOutputPaths(plan.outputs, plan.console)) return SetupError(*error);
  std::optional<QemuBoot> qemu;
  if (plan.console.kind == ConsoleKind::kQemu) {
    // Hashed before QEMU starts: the image as it was booted.
    std::string error;
    if (!DescribeQemuBoot(plan.console, qemu.emplace(), error)) return SetupError(error);
  }
  // An image that keeps the machine's journal is booted writable, as a stick
  // would be, and its journal held against the console at the end. Any other
  // image stays read-only: the monitor never writes the image under test
  // unless `journal new` (or the image's maker) asked the machine to.
  std::optional<JournalBaseline> journal;
  ConsolePlan console_plan = plan.console;
  if (console_plan.kind == ConsoleKind::kQemu) journal = ImageJournal(console_plan.argument);
  console_plan.writable_image = journal.has_value();
  asio::io_context io;
  // Before the run: the notes go where the run's will.
  std::FILE* notes = ReportOnStandardOutput(plan.outputs) ? stderr : stdout;
  auto console = MakeConsoleSource(console_plan, [notes](const std::string& note) {
    std::fprintf(notes, "%s\n", note.c_str());
    std::fflush(notes);
  });
  if (auto error = console->Open(io)) return SetupError(*error);
  const ConsoleTraits traits = console->Traits();
  SessionSettings settings = SettingsInForce(plan, traits);
  if (journal) {
    settings.cross_check = [&journal](const Summary& summary) { return CrossCheckJournal(*journal, summary); };
  }
  RunLoop run(io, *console, plan.session.on_hang, plan.session.settings.tracker.hang_timeout);
  Session session(settings, run, 0);
  // A report on standard output is all that goes there: the notes go to standard error.
  Progress progress(notes, traits.real_time && isatty(fileno(notes)) == 1, settings.cycles);
  if (settings.label.name) progress.SetName(*settings.label.name);
  session.SetProgress(&progress);
  std::string error;
  // A lab's record may say how many cycles were asked of it; the command line cannot.
  ReportPlan report_plan = plan.report;
  if (!report_plan.cycles_wanted) report_plan.cycles_wanted = traits.cycles_asked;
  const ReportContext context = MakeReportContext(report_plan, settings, console->Describe(), qemu);
  if (!OpenReports(plan.outputs, context, session, error)) return SetupError(error);
  // The run has begun: the console is there and its reports are open.
  if (!plan.outputs.last_link.empty()) {
    if (auto problem = PointLink(plan.outputs.last_link, plan.outputs.log_dir)) progress.Note(*problem);
  }
  if (!traits.notice.empty()) progress.Note(traits.notice);
  if (journal) progress.Note("the image keeps the machine's journal (journal=on): booted writable, checked at the end");
  if (!settings.tracker.timed) progress.Note("the log has no times: boot times and hangs cannot be measured");
  if (traits.real_time) {
    progress.Note("watching " + console->Describe() +
                  (settings.cycles ? ", " + Counted(*settings.cycles, "cycle", "cycles") : ""));
  }
  const int status = run.Run(session);
  // Where everything went, a line each.
  const OutputPlan& outputs = plan.outputs;
  for (const ReportOutput& output : kReportOutputs) {
    const std::string& path = outputs.*output.path;
    if (!path.empty()) progress.Note(std::string(output.label) + ": " + path);
  }
  if (!outputs.log_dir.empty()) {
    progress.Note("console log: " + outputs.log_dir + "/console.log");
    if (session.cycle_logs_kept() > 0) {
      progress.Note("logs of failed cycles: " + std::to_string(session.cycle_logs_kept()) + " in " + outputs.log_dir);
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
    return cycle_monitor::Monitor(cycle_monitor::MakeMonitorPlan(options));
  } catch (const std::exception& error) {
    command_line::WriteMessage(std::cerr, "cycle-monitor", error.what());
    return 2;
  }
}
