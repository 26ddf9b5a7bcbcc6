// Where a run's console comes from: QEMU booted here, a serial port, a TCP or
// telnet console server, a program's standard input and output, a saved
// log replayed, or a LAVA job's log. The run drives every one of them
// the same way; the kind is chosen once, from the options.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cycle-monitor/tracking/cycle_record.h"

namespace asio {
class io_context;
}

namespace cycle_monitor {

// What a console is, as far as following the cycle goes; the run decides
// from it. The defaults are a live console of a machine that may already be
// running (a serial port, a console server, a console program).
struct ConsoleTraits {
  bool boot_seen_from_power_on = false;  // the console was there when the machine powered on (QEMU)
  bool resets_reported = false;          // every platform reset is reported beside the console (QEMU)
  bool may_join_mid_countdown = true;    // a machine already cycling may be caught in its countdown
  bool can_type = true;                  // keystrokes reach the machine (not a replay)
  // A live console runs on the wall clock and gets ticks; a replay carries
  // its own times and runs as fast as it can be read.
  bool real_time = true;
  bool timed = true;  // the bytes have their times (not a log saved without them)
  // A replay of a live run's log: the header that run wrote, what it knew
  // of its console and what it was set to do (empty: none).
  std::string live_run_header;
  // What the operator should know of the console before the run begins (a
  // replay of only part of a log), in one line; empty: nothing.
  std::string notice;
  // A lab's record of a run (a LAVA job's log): the lab typed ESC to stop
  // the cycle, so the stop must be confirmed for the run to pass; and when
  // the record began, ISO 8601 UTC (empty: unknown).
  bool stop_requested = false;
  std::string started_at;
  // The lab's record says the run did not go through (a LAVA job cancelled,
  // failed, or whose log ends before the job did): why, in words; the run
  // cannot pass, whatever its cycles were. Empty: nothing of the kind.
  std::string record_failed;
  // What a lab's record says was asked of the run (a LAVA job's
  // definition): the whole cycles before the stop, and labels for the
  // reports (the job's number, its metadata), under which the command
  // line's --meta wins.
  std::optional<std::uint64_t> cycles_asked;
  std::map<std::string, std::string> meta;
};

// What a console reports to the run, each with the console's own time.
struct ConsoleHandlers {
  std::function<void(double time, std::string_view bytes)> bytes;
  std::function<void(double time)> reset;  // a platform reset reported beside the console
  // A replayed log's mark of what its live run saw or did beside the console.
  std::function<void(double time, std::string_view mark)> mark;
  // The console went away: `broken_off` when the run was not over (QEMU or
  // the connection died), not for the end of a replayed log.
  std::function<void(double time, const std::string& why, bool broken_off)> ended;
  // A network console with a reconnect bound: it went away at `time` for
  // `why` and is being tried again; `back` once it is there again, `ended`
  // (broken off) once the bound has passed without it.
  std::function<void(double time, const std::string& why)> away;
  std::function<void(double time)> back;
  // A record that gives whole cycles (the machine's journal): each cycle, then
  // the run's end as the record tells it.
  std::function<void(const CycleRecord& cycle)> cycle;
  std::function<void(const std::string& why, std::optional<std::uint64_t> machine_stopped_after,
                     std::optional<std::uint64_t> unfinished_cycle, const std::vector<std::string>& disagreements)>
      record_end;
};

class ConsoleSource {
 public:
  virtual ~ConsoleSource() = default;
  // What was watched, for the reports: "qemu disk.img", "tcp host:2000".
  virtual std::string Describe() const = 0;
  // Opens the console; a setup error returns its one-line message.
  virtual std::optional<std::string> Open(asio::io_context& io) = 0;
  // Opens it without blocking the run's loop (a console tried again in
  // mid-run), giving up after `timeout` seconds; `done` gets what Open would
  // return. Only the consoles that can be tried again have it.
  virtual void OpenAsync(asio::io_context& io, double timeout,
                         std::function<void(std::optional<std::string> error)> done) {
    (void)io;
    (void)timeout;
    done("this console cannot be opened again");
  }
  // The last Open failed for want of the other side (nothing listening, no
  // route, a hang-up while setting up): trying again later may work.
  virtual bool Unreachable() const { return false; }
  // What this console is; called after Open.
  virtual ConsoleTraits Traits() const { return {}; }
  virtual void Start(ConsoleHandlers handlers) = 0;
  virtual void Type(char byte) = 0;
  // Input found unusable during the run (a replayed log with a time past
  // counting): the run has ended through `ended`, and the program ends as
  // for bad input, with this one line.
  virtual std::optional<std::string> InputError() const { return std::nullopt; }
  // Called at every tick of a real-time run: a console that went away
  // without its stream saying so (its program or QEMU died) is reported
  // through `ended`.
  virtual void NoticeSilentEnd() {}
  virtual void Close() = 0;
  // Seconds since the console was opened (a replay: the time it has reached).
  // Whole milliseconds, the resolution of a console log's times: a replay of
  // the log then sees the very times the live run decided on.
  virtual double Now() const {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened_).count();
    return std::round(seconds * 1000) / 1000;
  }

 protected:
  void MarkOpened() { opened_ = std::chrono::steady_clock::now(); }

 private:
  std::chrono::steady_clock::time_point opened_ = std::chrono::steady_clock::now();
};

}  // namespace cycle_monitor
