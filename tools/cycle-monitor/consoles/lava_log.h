// A LAVA job's log read back: what the machine printed and what the lab did
// beside it, each at its time from the log's first line.
//
// The log is one record a line, {dt, lvl, msg}: dt the dispatcher's UTC time
// when it logged the line, lvl what the line is ("target": a line of the
// machine's console; "input": what LAVA typed; "results": a test case's
// result; "info", "debug": the dispatcher's own words), msg its text or, for
// results, a mapping. lava-server keeps it as a YAML list, one "- {...}" a
// line (`lavacli jobs logs --raw`, the REST API's logs/); lava-run prints the
// same mappings without the "- ". Both are read.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace cycle_monitor {

struct LavaLogEvent {
  enum class Kind {
    kConsole,   // a line of the machine's console, its newline included
    kPowerOn,   // the lab switched the machine on (the end of LAVA's power-on or QEMU start)
    kEsc,       // the lab typed ESC (placed after the console line logged next, if it was half there)
    kStopSeen,  // the lab's step that typed ESC passed: it saw the machine back in its firmware
    kClock,     // another line of the dispatcher's: only that the time has come this far
  };
  Kind kind;
  // Seconds since the log's first line, in whole milliseconds (the console
  // log's resolution, so that a replay of that log decides alike). A line
  // dated before the one above it is taken at that one's time.
  double time = 0;
  std::string text;  // kConsole: the line as the machine printed it
};

struct LavaLog {
  std::string started_at;  // the first line's time, ISO 8601 UTC to the second: "2026-12-15T16:39:47Z"
  std::vector<LavaLogEvent> events;
  bool esc_typed = false;
  // LAVA's result of the whole job ({definition: lava, case: job}): "pass",
  // "fail", ...; none when the log ends before the job did. With what LAVA
  // said of the error ("Canceled: Job canceled"), when it said something.
  std::optional<std::string> job_result;
  std::string job_error;
  // The job's number: the dispatcher works in a folder named after it and
  // says so when it removes it ("Root tmp directory removed at .../tmp/42").
  // Empty when the log does not say (a log cut before the job's end).
  std::string job_id;
};

// The reports' meta key of the job's number.
inline constexpr char kLavaJobMetaKey[] = "lava_job";

// Why a job's log cannot pass a run, in words ("the LAVA job did not pass:
// its result is fail (Canceled: ...)"): a job cancelled, failed or not
// finished. Empty for a job that passed.
std::string JobFailure(const LavaLog& log);

// The longest record read: a console line of a megabyte is no console's.
// A record is a line, so a reader holds one at most.
inline constexpr std::size_t kMaxLavaRecord = std::size_t{1} << 20;

// Reads a whole log as a stream, each event handed to `event` as it is
// read (not kept in `log.events`); false with a one-line `error` ("line 7:
// ...") when a line is not YAML, not a record of a LAVA log or longer than
// kMaxLavaRecord, or the log has none.
bool ReadLavaLog(std::istream& in, LavaLog& log, std::string& error,
                 const std::function<void(LavaLogEvent&& event)>& event);

// The same, the events kept in `log.events`.
bool ReadLavaLog(std::istream& in, LavaLog& log, std::string& error);

}  // namespace cycle_monitor
