/*
 * Sorts the parsed options into the parts of a run's plan, by plain copying: nothing is opened,
 * checked or started here. MakeMonitorPlan builds the parts in turn, and the session part is
 * derived from the output part as well as from the options, so the outputs come first.
 */
#include "tools/cycle-monitor/monitor_plan.h"

namespace cycle_monitor {
namespace {

ConsolePlan MakeConsolePlan(const Options& options) {
  ConsolePlan console;
  console.kind = options.console;
  console.argument = options.console_argument;
  console.exec_argv = options.exec_argv;
  console.lava_job = options.lava_job;
  console.baud = options.baud;
  console.rfc2217 = options.rfc2217;
  console.reconnect = options.reconnect;
  console.qemu_binary = options.qemu_binary;
  console.firmware = {options.secure_boot, options.ovmf_code, options.ovmf_vars};
  return console;
}

// A live run's start is stamped when its console is open, a record's comes
// from the record: neither is known here.
SessionPlan MakeSessionPlan(const Options& options, const OutputPlan& outputs) {
  SessionPlan session;
  SessionSettings& settings = session.settings;
  settings.tracker.hang_timeout = options.hang_timeout;
  settings.tracker.stop_timeout = options.stop_timeout;
  settings.tracker.max_boot_time = options.max_boot_time;
  settings.tracker.recover_slow_boot = options.recover_slow_boot;
  settings.label.name = options.name;
  settings.label.meta = options.meta;
  settings.cycles = options.cycles;
  settings.duration = options.duration;
  // An empty recovery command means none was asked for, so this switch and session.on_hang below
  // agree.
  settings.recover_on_hang = !options.on_hang.empty();
  settings.log_dir = outputs.log_dir;
  settings.hang_log_fallback_dir = CycleLogDirectory(outputs);
  // Fresh folder and fallback directory exclude each other: the first is chosen just when
  // CycleLogDirectory gives an empty path.
  settings.hang_log_in_fresh_folder = settings.hang_log_fallback_dir.empty();
  session.replay_choices =
      ReplayChoices{options.hang_timeout_given, options.stop_timeout_given, options.max_boot_time.has_value()};
  session.on_hang = options.on_hang;
  return session;
}

}  // namespace

MonitorPlan MakeMonitorPlan(const Options& options) {
  MonitorPlan plan;
  plan.console = MakeConsolePlan(options);
  // Filled by position from options that are all strings, so a changed order here or in OutputPlan
  // could send a report to the wrong path without a compile error.
  plan.outputs = OutputPlan{options.html, options.json, options.csv, options.junit, options.log_dir, options.last_link};
  plan.session = MakeSessionPlan(options, plan.outputs);
  plan.report.console_kind = options.console;
  plan.report.command_line = options.command_line;
  plan.report.cycles_wanted = options.cycles;
  plan.report.duration = options.duration;
  plan.report.log_dir = options.log_dir;
  plan.report.csv_path = options.csv;
  return plan;
}

}  // namespace cycle_monitor
