// The command line read into a run's parts: each part carries what its
// options were given.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/cycle-monitor/monitor_plan.h"
#include "tools/cycle-monitor/options.h"

namespace cycle_monitor {
namespace {

// Turns a list of arguments into a plan the way the program would, by parsing them into Options
// and passing these to MakeMonitorPlan, and checks the fields that result. Plan puts the program's
// name in front, since the parser takes an argv, and works on its own copy of the list, so a test
// can still compare its arguments afterwards. A parser that returns a status has not simply read
// the options, and that fails the test with the parser's error text. No console is opened and no
// report written.
MonitorPlan Plan(std::vector<const char*> args) {
  args.insert(args.begin(), "cycle-monitor");
  Options options;
  std::ostringstream out, err;
  const auto status = ParseOptions(static_cast<int>(args.size()), args.data(), options, out, err);
  EXPECT_FALSE(status) << err.str();
  return MakeMonitorPlan(options);
}

TEST(MonitorPlanTest, TheConsoleGetsWhatItsOptionWasGiven) {
  // Each row gives one console option. The rate is 115200 unless --baud is given, and rfc2217 is
  // set only where --telnet and --baud come together. The --exec command is split into words with
  // its quotes honoured, so 'board 7' remains one argument; the other kinds leave exec_argv empty.
  const struct {
    std::vector<const char*> args;
    ConsoleKind kind;
    const char* argument;
    std::vector<std::string> exec_argv;
    unsigned baud;
    bool rfc2217;
  } rows[] = {
      {{"--qemu", "disk.img"}, ConsoleKind::kQemu, "disk.img", {}, 115200, false},
      {{"--serial", "/dev/ttyUSB0", "--baud", "9600"}, ConsoleKind::kSerial, "/dev/ttyUSB0", {}, 9600, false},
      {{"--tcp", "console-server:7001"}, ConsoleKind::kTcp, "console-server:7001", {}, 115200, false},
      {{"--telnet", "console-server:7002"}, ConsoleKind::kTelnet, "console-server:7002", {}, 115200, false},
      {{"--telnet", "console-server:7002", "--baud", "57600"},
       ConsoleKind::kTelnet,
       "console-server:7002",
       {},
       57600,
       true},
      {{"--exec", "conserver-console 'board 7'"},
       ConsoleKind::kExec,
       "conserver-console 'board 7'",
       {"conserver-console", "board 7"},
       115200,
       false},
      {{"--replay", "console.log"}, ConsoleKind::kReplay, "console.log", {}, 115200, false},
      {{"--lava-log", "job.yaml"}, ConsoleKind::kLavaLog, "job.yaml", {}, 115200, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args[0]);
    const MonitorPlan plan = Plan(row.args);
    EXPECT_EQ(plan.console.kind, row.kind);
    EXPECT_EQ(plan.console.argument, row.argument);
    EXPECT_EQ(plan.console.exec_argv, row.exec_argv);
    EXPECT_EQ(plan.console.baud, row.baud);
    EXPECT_EQ(plan.console.rfc2217, row.rfc2217);
    // The report must name the same kind of console as the one that will be opened.
    EXPECT_EQ(plan.report.console_kind, row.kind);
  }
}

TEST(MonitorPlanTest, TheSessionOutputsAndReportsTakeTheirParts) {
  const std::vector<const char*> args = {"--qemu",         "disk.img", "--secure-boot",   "--cycles", "3",
                                         "--hang-timeout", "30",       "--max-boot-time", "40",       "--on-hang",
                                         "true --now",     "--json",   "out/run.json",    "--csv",    "out/run.csv",
                                         "--name",         "board07",  "--meta",          "fw=1.4"};
  const MonitorPlan plan = Plan(args);
  EXPECT_TRUE(plan.console.firmware.secure_boot);
  EXPECT_EQ(plan.console.qemu_binary, "qemu-system-x86_64");

  const SessionSettings& settings = plan.session.settings;
  EXPECT_DOUBLE_EQ(settings.tracker.hang_timeout, 30);
  // Not on the command line, so this is the default.
  EXPECT_DOUBLE_EQ(settings.tracker.stop_timeout, 10);
  EXPECT_EQ(settings.tracker.max_boot_time, 40);
  EXPECT_EQ(settings.cycles, 3u);
  EXPECT_FALSE(settings.duration);
  // No option sets this directly; it follows from --on-hang having been given a command.
  EXPECT_TRUE(settings.recover_on_hang);
  EXPECT_EQ(plan.session.on_hang, (std::vector<std::string>{"true", "--now"}));
  EXPECT_EQ(settings.label.name, "board07");
  EXPECT_EQ(settings.label.meta, (std::map<std::string, std::string>{{"fw", "1.4"}}));
  // Stamped when the console is open, not when the command line is read.
  EXPECT_EQ(settings.label.started_at, "");
  // Given here: a replay would keep these and take the stop timeout from its log.
  EXPECT_TRUE(plan.session.replay_choices.hang_timeout_given);
  EXPECT_FALSE(plan.session.replay_choices.stop_timeout_given);
  EXPECT_TRUE(plan.session.replay_choices.max_boot_time_given);

  EXPECT_EQ(plan.outputs.json, "out/run.json");
  EXPECT_EQ(plan.outputs.csv, "out/run.csv");
  // An output that was not asked for is an empty path.
  EXPECT_EQ(plan.outputs.html, "");
  EXPECT_EQ(plan.outputs.junit, "");
  EXPECT_EQ(plan.report.csv_path, "out/run.csv");
  EXPECT_EQ(plan.report.cycles_wanted, 3u);
  // The recorded command line includes the program's name, which Plan inserted into its copy, so
  // it is put in front here as well.
  std::vector<std::string> command_line = {"cycle-monitor"};
  command_line.insert(command_line.end(), args.begin(), args.end());
  EXPECT_EQ(plan.report.command_line, command_line);
}

TEST(MonitorPlanTest, AHangsLogGoesToTheLogDirectoryElseBesideAReportElseAFreshFolder) {
  // The folder is the --log-dir if there is one, else the directory of a report. "run.json" has no
  // directory part and gives ".", the current one; "-" names no directory, so the folder stays
  // empty, as it does with no report at all.
  const struct {
    std::vector<const char*> args;
    const char* log_dir;
    const char* folder;
  } rows[] = {
      {{"--qemu", "disk.img", "--log-dir", "logs", "--json", "out/run.json"}, "logs", "logs"},
      // The first report in the order they are opened: the JSON before the JUnit.
      {{"--qemu", "disk.img", "--junit", "xml/cycles.xml", "--json", "out/run.json"}, "", "out"},
      {{"--qemu", "disk.img", "--json", "run.json"}, "", "."},
      {{"--qemu", "disk.img", "--json", "-"}, "", ""},
      {{"--qemu", "disk.img"}, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.back());
    const MonitorPlan plan = Plan(row.args);
    const SessionSettings& settings = plan.session.settings;
    EXPECT_EQ(plan.outputs.log_dir, row.log_dir);
    EXPECT_EQ(settings.log_dir, row.log_dir);
    EXPECT_EQ(settings.hang_log_fallback_dir, row.folder);
    // The two settings go together: a fresh folder is wanted exactly when there is no folder to
    // fall back on.
    EXPECT_EQ(settings.hang_log_in_fresh_folder, std::string(row.folder).empty());
  }
}

}  // namespace
}  // namespace cycle_monitor
