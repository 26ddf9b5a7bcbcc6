// libFuzzer target for cycle-monitor's recogniser: the console scanner and the
// cycle tracker, driven the way a monitoring session drives them. The input is
// console bytes with the clock and the monitor's own actions woven in, so the
// fuzzer controls what the console shows and when.
//
// Input layout:
//   byte 0        tracker settings: bit 0 timed, bit 1 boot seen from start,
//                 bit 2 join mid-countdown, bit 3 resets reported
//   then          console bytes, fed in chunks at the current time; 0xFF
//                 starts a command:
//     FF FF         a console byte 0xFF
//     FF 00 n       the clock advances by (n & 63) * 10^(n >> 6) centiseconds
//                   (up to 630 s, past every timeout), and the tracker ticks
//     FF 01         the platform reset (QMP's RESET event)
//     FF 02         the monitor typed ESC
//     FF 03         the recovery command after a hang finished
//     FF 04         a chunk boundary and a tick at the same time
//     FF other      ignored
// At the end the stream ends as a session ends it: the scanner is flushed and
// the tracker told.
//
// Checked after every step: both keep bounded memory, every finished cycle
// has one known outcome with a reason exactly when it failed, cycle numbers
// rise by one from 1, each cycle's times are ordered (begin, first prompt,
// end), cycles do not overlap, and a cycle left unfinished is the next number.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/cycle-monitor/tracking/console_scanner.h"
#include "tools/cycle-monitor/tracking/cycle_tracker.h"

namespace {

using cycle_monitor::ConsoleEvent;
using cycle_monitor::ConsoleScanner;
using cycle_monitor::CycleRecord;
using cycle_monitor::CycleTracker;
using cycle_monitor::Outcome;

constexpr uint8_t kCommand = 0xFF;
// Far above what either keeps (a line of kMaxLine bytes, one cycle with
// kMaxPrompts prompts and a kMaxReason reason); far below what growing with
// the input would reach on inputs of a few kilobytes of prompts.
constexpr std::size_t kScannerBound = 2 * ConsoleScanner::kMaxLine;
constexpr std::size_t kTrackerBound = 4096;
constexpr double kTimeSlack = 1e-9;

[[noreturn]] void Fail(const char* what, double a = 0, double b = 0) {
  std::fprintf(stderr, "monitor fuzzer: %s (%g, %g)\n", what, a, b);
  std::abort();
}

void Check(bool ok, const char* what, double a = 0, double b = 0) {
  if (!ok) Fail(what, a, b);
}

class Harness {
 public:
  explicit Harness(const cycle_monitor::TrackerSettings& settings) : tracker_(settings, 0.0) {}

  void Bytes(const std::string& chunk) {
    if (chunk.empty()) return;
    // As a session does: deadlines first, then the lines the bytes complete.
    Tick();
    events_.clear();
    scanner_.Feed(chunk, now_, events_);
    Dispatch(/*text_too=*/true);
  }

  void Advance(double seconds) {
    now_ += seconds;
    Tick();
  }

  void Tick() {
    tracker_.OnTick(now_);
    Collect();
  }

  void Reset() {
    tracker_.OnReset(now_);
    Collect();
  }

  void Esc() {
    tracker_.OnEscSent(now_);
    Collect();
  }

  void Recovered() {
    tracker_.OnRecovered(now_);
    Collect();
  }

  void End() {
    events_.clear();
    scanner_.Flush(now_, events_);
    Dispatch(/*text_too=*/false);  // a session passes on only the prompts at the end
    tracker_.OnEnd();
    Collect();
    if (auto unfinished = tracker_.UnfinishedCycle()) {
      Check(*unfinished == last_number_ + 1, "the unfinished cycle is not the next one", double(*unfinished),
            double(last_number_));
    }
  }

 private:
  void Dispatch(bool text_too) {
    for (const ConsoleEvent& event : events_) {
      // An event carries the time its line began: never later than now.
      Check(event.time <= now_, "an event out of its time", event.time, now_);
      if (event.kind == ConsoleEvent::Kind::kPrompt) {
        Check(event.seconds >= 0 && event.seconds <= cycle_monitor::kPromptTooLarge, "a prompt's seconds out of range",
              event.seconds);
        tracker_.OnPrompt(event.seconds, event.time);
        Collect();
      } else if (text_too) {
        tracker_.OnOtherText();
        Collect();
      }
    }
  }

  void Collect() {
    for (const CycleRecord& record : tracker_.TakeFinished()) CheckRecord(record);
    Check(scanner_.RetainedBytes() <= kScannerBound, "the scanner keeps too much", double(scanner_.RetainedBytes()));
    Check(tracker_.RetainedBytes() <= kTrackerBound, "the tracker keeps too much", double(tracker_.RetainedBytes()));
  }

  void CheckRecord(const CycleRecord& record) {
    Check(record.number == last_number_ + 1, "cycle numbers do not rise by one", double(record.number),
          double(last_number_));
    last_number_ = record.number;
    const bool failed = record.outcome == Outcome::kHang || record.outcome == Outcome::kAnomaly;
    Check(failed || record.outcome == Outcome::kReset || record.outcome == Outcome::kStopped, "an unknown outcome",
          double(static_cast<int>(record.outcome)));
    Check(!failed || !record.reason.empty(), "a failed cycle without a reason",
          double(static_cast<int>(record.outcome)));
    Check(record.outcome != Outcome::kReset || record.reason.empty(), "a reset cycle with a reason",
          double(record.reason.size()));
    // The tracker's header says a stopped cycle has no reason, but one whose
    // countdown went wrong before ESC keeps its issues and still counts as
    // stopped (tests/fuzz/monitor-findings/). Checked only on request until
    // that is settled, so that the fuzz runs look for other faults meanwhile.
    Check(record.outcome != Outcome::kStopped || record.reason.empty(), "a stopped cycle with a reason",
          double(record.reason.size()));
    Check(record.reason.size() <= CycleTracker::kMaxReason + 8, "an unbounded reason", double(record.reason.size()));
    Check(record.prompts.size() <= CycleTracker::kMaxPrompts, "unbounded prompts", double(record.prompts.size()));
    Check(std::isfinite(record.began_at) && std::isfinite(record.ended_at), "a time is not finite");
    Check(record.began_at <= record.ended_at + kTimeSlack, "a cycle ends before it begins", record.began_at,
          record.ended_at);
    Check(record.ended_at <= now_ + kTimeSlack, "a cycle ends in the future", record.ended_at, now_);
    Check(record.began_at + kTimeSlack >= last_ended_, "cycles overlap", record.began_at, last_ended_);
    last_ended_ = record.ended_at;
    if (record.boot_time) {
      Check(*record.boot_time >= 0, "a negative boot time", *record.boot_time);
      Check(record.began_at + *record.boot_time <= record.ended_at + kTimeSlack,
            "the first prompt comes after the cycle's end", record.began_at + *record.boot_time, record.ended_at);
    }
    // A countdown that ran showed its prompts; only a hang may have none.
    Check(!record.prompts.empty() || record.outcome == Outcome::kHang, "a cycle without prompts that did not hang",
          double(static_cast<int>(record.outcome)));
  }

  ConsoleScanner scanner_;
  CycleTracker tracker_;
  std::vector<ConsoleEvent> events_;
  double now_ = 0;
  std::uint64_t last_number_ = 0;
  double last_ended_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  cycle_monitor::TrackerSettings settings;
  settings.timed = data[0] & 1;
  settings.boot_seen_from_start = data[0] & 2;
  settings.join_mid_countdown = data[0] & 4;
  settings.resets_reported = data[0] & 8;
  Harness harness(settings);
  std::string chunk;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] != kCommand) {
      chunk.push_back(static_cast<char>(data[i]));
      continue;
    }
    if (i + 1 >= size) break;
    const uint8_t command = data[++i];
    if (command == kCommand) {
      chunk.push_back(static_cast<char>(kCommand));
      continue;
    }
    harness.Bytes(chunk);
    chunk.clear();
    switch (command) {
      case 0: {
        const uint8_t amount = i + 1 < size ? data[++i] : 0;
        harness.Advance((amount & 63) * std::pow(10.0, amount >> 6) / 100.0);
        break;
      }
      case 1: harness.Reset(); break;
      case 2: harness.Esc(); break;
      case 3: harness.Recovered(); break;
      case 4: harness.Tick(); break;
      default: break;
    }
  }
  harness.Bytes(chunk);
  harness.End();
  return 0;
}
