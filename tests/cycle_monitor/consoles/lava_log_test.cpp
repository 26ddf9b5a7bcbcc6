// A LAVA job's log read into the console's lines and the lab's marks, from
// records written as the dispatcher writes them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/cycle-monitor/consoles/lava_log.h"

namespace cycle_monitor {
namespace {

using Kind = LavaLogEvent::Kind;

// One record as lava-run prints it: {"dt": ..., "lvl": ..., "msg": ...},
// with `msg` already in YAML (a quoted string or a flow mapping).
std::string Record(const std::string& dt, const std::string& lvl, const std::string& msg) {
  return "{\"dt\": \"2026-12-15T" + dt + "\", \"lvl\": \"" + lvl + "\", \"msg\": " + msg + "}\n";
}

// A short job: QEMU started, a countdown, ESC, the stop step's result.
std::vector<std::string> ShortJob() {
  return {
      Record("16:39:47.745194", "info", R"("lava-dispatcher, installed at version: 2023.01")"),
      Record("16:39:48.035110", "debug", R"("start: 2.1.1 execute-qemu (timeout 00:02:00) [common]")"),
      Record("16:39:48.045442", "debug", R"("end: 2.1.1 execute-qemu (duration 00:00:00) [common]")"),
      Record("16:39:51.190105", "target",
             R"x("BdsDxe: loading Boot0002 \\\"UEFI Misc Device\\\" from PciRoot(0x0)/Pci(0x4,0x0)")x"),
      Record("16:39:51.194957", "target", R"("Press ESC in 5 second to terminal stress...")"),
      Record("16:39:51.195666", "results", R"({"case": "5", "definition": "cycle-1", "result": "pass"})"),
      Record("16:39:51.195666", "debug", R"("test monitoring timeout: 120 seconds")"),
      Record("16:39:52.429259", "input", R"("\e\n")"),
      Record("16:39:52.529672", "target", R"("")"),
      Record("16:39:53.100000", "results", R"({"case": "lava-test-monitor", "definition": "lava", "result": "pass"})"),
      Record("16:39:54.583470", "results", R"({"case": "esc", "definition": "0_stop", "result": "pass"})"),
      Record("16:39:54.583565", "results", R"({"case": "0_stop", "definition": "lava", "result": "pass"})"),
  };
}

LavaLog Read(const std::string& text) {
  std::istringstream in(text);
  LavaLog log;
  std::string error;
  EXPECT_TRUE(ReadLavaLog(in, log, error)) << error;
  return log;
}

std::string Joined(const std::vector<std::string>& lines, const std::string& prefix = "") {
  std::string text;
  for (const std::string& line : lines) text += prefix + line;
  return text;
}

// The server's list and lava-run's lines read alike: the console's lines with
// LAVA's escaped quotes given back, the lab's power-on, ESC and stop as marks,
// and the other lines only where the time moved on.
TEST(LavaLogTest, TheServersListAndLavaRunsLinesReadAlike) {
  const LavaLog server = Read(Joined(ShortJob(), "- "));
  const LavaLog lava_run = Read(Joined(ShortJob()));
  struct Expected {
    Kind kind;
    double time;
    std::string text;
  };
  const std::vector<Expected> expected = {
      {Kind::kClock, 0, ""},
      {Kind::kClock, 0.29, ""},
      {Kind::kPowerOn, 0.3, ""},
      {Kind::kConsole, 3.445, "BdsDxe: loading Boot0002 \"UEFI Misc Device\" from PciRoot(0x0)/Pci(0x4,0x0)\n"},
      {Kind::kConsole, 3.45, "Press ESC in 5 second to terminal stress...\n"},
      {Kind::kConsole, 4.784, "\n"},
      {Kind::kEsc, 4.784, ""},    // after the console line the dispatcher logged next
      {Kind::kClock, 5.355, ""},  // LAVA's own result after ESC is not the stop step's
      {Kind::kStopSeen, 6.838, ""},
  };
  for (const LavaLog* log : {&server, &lava_run}) {
    EXPECT_EQ(log->started_at, "2026-12-15T16:39:47Z");
    EXPECT_TRUE(log->esc_typed);
    ASSERT_EQ(log->events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(log->events[i].kind, expected[i].kind);
      EXPECT_DOUBLE_EQ(log->events[i].time, expected[i].time);
      EXPECT_EQ(log->events[i].text, expected[i].text);
    }
  }
}

// The stop step's result decides, once: a failed one confirms nothing, and
// neither does a passing one before any ESC. A board's power switched by its
// PDU counts as a power-on, another action's end does not.
TEST(LavaLogTest, OnlyAPassingStopStepAfterEscIsAStopSeen) {
  const std::string before =
      Record("10:00:00", "results", R"({"case": "esc", "definition": "0_stop", "result": "pass"})");
  const std::string esc = Record("10:00:01", "input", R"("\e\n")");
  const std::string failed =
      Record("10:00:02", "results", R"({"case": "esc", "definition": "0_stop", "result": "fail"})");
  const std::string passed =
      Record("10:00:03", "results", R"({"case": "esc", "definition": "0_stop", "result": "pass"})");
  const std::string pdu = Record("10:00:04", "info", R"("end: 2.2.1 pdu-reboot (duration 00:00:03) [common]")");
  const std::string other = Record("10:00:05", "info", R"("end: 2.2 reset-device (duration 00:00:03) [common]")");
  const LavaLog log = Read(before + esc + failed + passed + pdu + other);
  std::vector<Kind> kinds;
  for (const LavaLogEvent& event : log.events) kinds.push_back(event.kind);
  EXPECT_EQ(kinds,
            (std::vector<Kind>{Kind::kClock, Kind::kEsc, Kind::kClock, Kind::kClock, Kind::kPowerOn, Kind::kClock}));
  EXPECT_TRUE(log.esc_typed);
  EXPECT_FALSE(Read(before).esc_typed);

  // lavacli's note on a failed job, dated when it fetched the log, is no clock.
  const LavaLog fetched = Read(esc + Record("23:00:00", "info", R"("[lavacli] Failure comment: timed out")"));
  ASSERT_EQ(fetched.events.size(), 1u);
  EXPECT_EQ(fetched.events[0].kind, Kind::kEsc);
}

// The dispatcher matched the prompt before its line was complete and typed
// ESC, then logged the line: the ESC goes after it, at its time. An ESC the
// dispatcher's own lines follow keeps its time.
TEST(LavaLogTest, AnEscGoesAfterTheConsoleLineLoggedRightAfterIt) {
  const std::string esc = Record("10:00:00.306646", "input", R"("\e\n")");
  const std::string prompt = Record("10:00:00.407172", "target", R"("Press ESC in 5 second to terminal stress...")");
  const std::string waiting = Record("10:00:00.500000", "debug", R"("Waiting for 'Select Entry'")");
  const LavaLog raced = Read(esc + prompt + waiting);
  ASSERT_EQ(raced.events.size(), 3u);
  EXPECT_EQ(raced.events[0].kind, Kind::kConsole);
  EXPECT_EQ(raced.events[1].kind, Kind::kEsc);
  EXPECT_DOUBLE_EQ(raced.events[1].time, 0.101);
  EXPECT_EQ(raced.events[2].kind, Kind::kClock);

  const LavaLog in_order = Read(Record("10:00:00.1", "target", R"("Press ESC in 5 second to terminal stress...")") +
                                Record("10:00:00.2", "input", R"("\e\n")") + waiting +
                                Record("10:00:01", "target", R"("BdsDxe: loading Boot0000")"));
  std::vector<Kind> kinds;
  for (const LavaLogEvent& event : in_order.events) kinds.push_back(event.kind);
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::kConsole, Kind::kEsc, Kind::kClock, Kind::kConsole}));
}

// Times as the dispatcher may write them: without a fraction, with a zone;
// a line dated before the one above it is taken at that one's time.
TEST(LavaLogTest, TimesAreCountedFromTheFirstLine) {
  const LavaLog log = Read(Record("23:59:59", "target", R"("a")") +
                           "- {\"dt\": \"2026-12-16T00:00:01.5Z\", \"lvl\": \"target\", \"msg\": \"b\"}\n" +
                           "- {\"dt\": \"2026-12-16T01:00:02+01:00\", \"lvl\": \"target\", \"msg\": \"c\"}\n" +
                           Record("23:59:58", "target", R"("d")"));
  ASSERT_EQ(log.events.size(), 4u);
  EXPECT_EQ(log.started_at, "2026-12-15T23:59:59Z");
  EXPECT_DOUBLE_EQ(log.events[1].time, 2.5);
  EXPECT_DOUBLE_EQ(log.events[2].time, 3.0);
  EXPECT_DOUBLE_EQ(log.events[3].time, 3.0);
}

TEST(LavaLogTest, WhatIsNotALavaLogIsRefusedNamingTheLine) {
  const struct {
    const char* why;
    std::string text;
    std::string error;
  } rows[] = {
      {"empty", "", "no records: not a LAVA job log"},
      {"blank lines only", "\n  \n", "no records: not a LAVA job log"},
      {"cut short", Record("10:00:00", "info", R"("a")") + "- {\"dt\": \"2026-12-15T10:00:01\", \"msg\": \"b",
       "line 2: not YAML (illegal EOF in scalar at column "},
      {"cycle-monitor's own log", "[     0.000]#monitor 1.0.0\n[     1.000] Press ESC in 5 second\n",
       "line 1: not a record of a LAVA job log"},
      {"a plain text line", "Press ESC in 5 second to terminal stress...\n",
       "line 1: not a record of a LAVA job log ({dt, lvl, msg})"},
      {"no msg", "- {\"dt\": \"2026-12-15T10:00:00\", \"lvl\": \"info\"}\n",
       "line 1: not a record of a LAVA job log ({dt, lvl, msg})"},
      {"dt not a time",
       Record("10:00:00", "info", R"("a")") + "{\"dt\": \"yesterday\", \"lvl\": \"info\", \"msg\": \"\"}",
       "line 2: dt is not a date and time: 'yesterday'"},
      {"dt out of range", "{\"dt\": \"2026-13-15T10:00:00\", \"lvl\": \"info\", \"msg\": \"\"}",
       "line 1: dt is not a date and time: '2026-13-15T10:00:00'"},
      // A reader holds one record at most: a longer one is no LAVA log's.
      {"a record past the cap", Record("10:00:00", "info", R"("a")") + std::string(kMaxLavaRecord + 1, 'x') + "\n",
       "line 2: a record longer than 1 MiB, which no LAVA job writes"},
      {"the same without a line end", Record("10:00:00", "info", R"("a")") + std::string(kMaxLavaRecord + 1, 'x'),
       "line 2: a record longer than 1 MiB"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    std::istringstream in(row.text);
    LavaLog log;
    std::string error;
    EXPECT_FALSE(ReadLavaLog(in, log, error));
    EXPECT_EQ(error.substr(0, row.error.size()), row.error);
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

// The longest record read is read whole, however it is cut into blocks.
TEST(LavaLogTest, ARecordUpToTheCapIsRead) {
  const std::string head = "{\"dt\": \"2026-12-15T10:00:00\", \"lvl\": \"target\", \"msg\": \"";
  const std::string tail = "\"}";
  const std::string text(kMaxLavaRecord - head.size() - tail.size(), 'x');
  const LavaLog log =
      Read(Record("09:59:59", "info", R"("a")") + head + text + tail + "\r\n" + Record("10:00:01", "target", R"("b")"));
  ASSERT_EQ(log.events.size(), 3u);
  EXPECT_EQ(log.events[1].text, text + "\n");
  EXPECT_EQ(log.events[2].text, "b\n");
}

// Most records are read as JSON, the rest as YAML: both must read a record
// alike. Each line is read as it is, then with a YAML comment after it,
// which only the YAML reading takes.
TEST(LavaLogTest, ARecordReadsAlikeAsJsonAndAsYaml) {
  const std::string rows[] = {
      Record("10:00:00", "target", R"x("BdsDxe: loading \\\"UEFI\\\" a/b\\c")x"),
      Record("10:00:00", "target", R"("tab\tand\/slash")"),
      Record("10:00:00", "target", R"("caf\u00e9 \ud83d\ude00")"),
      Record("10:00:00", "input", R"("\u001b\n")"),
      Record("10:00:00", "info", R"("end: 2.1.1 execute-qemu (duration 00:00:00) [common]")"),
      Record("10:00:00", "results",
             R"({"case": "job", "definition": "lava", "result": "fail",)"
             R"( "error_type": "Canceled", "error_msg": "x", "extra": {"case": 1}})"),
      Record("10:00:00", "results", R"({"case": "job", "definition": "lava", "result": 5})"),
      Record("10:00:00", "results", R"({"case": "job", "definition": "lava", "result": null})"),
      Record("10:00:00", "results", R"({"case": "job", "case": "x", "definition": "lava", "result": "pass"})"),
      "{\"dt\": \"2026-12-15T10:00:00\", \"lvl\": \"info\", \"lvl\": \"target\", \"msg\": \"x\"}\n",
      "{\"dt\": \"2026-12-15T10:00:00\", \"lvl\": \"target\", \"msg\": 12}\n",
      "{\"dt\": \"2026-12-15T10:00:00\", \"lvl\": \"target\", \"msg\": [\"a\"]}\n",
      "{\"dt\": \"2026-12-15T10:00:00\", \"lvl\": \"target\", \"msg\": \"x\", \"other\": [1, {}]}\n",
      "{\"dt\": 20261215, \"lvl\": \"target\", \"msg\": \"x\"}\n",
      "[\"2026-12-15T10:00:00\", \"target\", \"x\"]\n",
      // What strict JSON refuses and YAML may take: raw control characters,
      // bytes that are not UTF-8, more after the mapping.
      "{\"dt\": \"2026-12-15T10:00:00\", \"lvl\": \"target\", \"msg\": \"a\tb\x01c\x1b[2J\"}\n",
      "{\"dt\": \"2026-12-15T10:00:00\", \"lvl\": \"target\", \"msg\": \"caf\xe9 \xff\"}\n",
      "{\"dt\": \"2026-12-15T10:00:00\", \"lvl\": \"target\", \"msg\": \"x\"} {}\n",
  };
  const auto read = [](const std::string& text) {
    std::istringstream in(
        Record("09:00:00", "input", R"("\e")") + text +
        Record("10:00:01", "results", R"({"case": "esc", "definition": "0_stop", "result": "pass"})"));
    LavaLog log;
    std::string error;
    const bool read = ReadLavaLog(in, log, error);
    std::string seen = (read ? "read: " : "refused: ") + error.substr(0, error.find(" (")) + ";";
    for (const LavaLogEvent& event : log.events) {
      seen += " " + std::to_string(static_cast<int>(event.kind)) + "@" + std::to_string(event.time) + ":" + event.text;
    }
    return seen + "; result " + log.job_result.value_or("none") + " (" + log.job_error + ")";
  };
  for (const std::string& row : rows) {
    SCOPED_TRACE(row);
    const std::string as_json = read(row);
    EXPECT_EQ(as_json, read(row.substr(0, row.size() - 1) + " # read as YAML\n"));
  }
}

}  // namespace
}  // namespace cycle_monitor
