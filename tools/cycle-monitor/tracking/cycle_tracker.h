// Follows the reboot cycle from the prompts seen on the console and decides
// the outcome of every cycle. It keeps only the cycle in progress: finished
// cycles are handed out at once, so memory does not grow with a long run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/countdown_contract.h"
#include "tools/cycle-monitor/tracking/cycle_record.h"

namespace cycle_monitor {

// Where the cycle in progress stands, for the live display.
struct CyclePhase {
  enum class Kind {
    kJoining,    // waiting for the first countdown of a machine already running
    kBooting,    // from a reset (or power-on) to the first prompt
    kCountdown,  // the prompts are running
    kStopping,   // ESC was typed: waiting for the quiet that confirms the stop
    kHung,       // after a hang or a failed boot, until the machine comes back
    kOver,       // stopped, or the console ended
  };
  Kind kind = Kind::kJoining;
  std::uint64_t cycle = 0;  // the cycle this is about: the one booting, counting down or hung
  int prompt = 0;           // kCountdown: the last prompt shown
  double since = 0;         // when this phase began
  double window = 0;        // kStopping: how long the quiet must last
};

// The range of the hang and stop timeouts, in seconds: what the command line
// takes, and what a replayed log's header may set.
inline constexpr double kMinTimeout = 0.1;
inline constexpr double kMaxTimeout = 1e7;

struct TrackerSettings {
  double hang_timeout = 120;   // no prompt this long after a reset: hang
  double prompt_timeout = 10;  // a prompt of a running countdown overdue: hang
  double stop_timeout = 10;    // quiet this long after ESC: stop confirmed
  // The application waits this long after its last prompt.
  double countdown_stall = countdown::kPassMicroseconds / 1e6;
  bool timed = true;                 // false for a log without times: no deadlines, no boot times
  bool boot_seen_from_start = true;  // the monitor saw the machine power on (QEMU)
  bool join_mid_countdown = false;   // skip prompts before the first prompt of a countdown
  bool resets_reported = false;      // every platform reset arrives through OnReset (QEMU)
  // A boot longer than this fails its cycle (slow-boot), unless the cycle
  // failed otherwise: its reason then names the slow boot too. The boot is
  // the firmware's own figure where it has a usable one (JudgedBootTime).
  std::optional<double> max_boot_time;
  // A slow boot ends its cycle at its first prompt, for the recovery command
  // to take over; the monitor then waits for the next countdown's start.
  bool recover_slow_boot = false;
};

class CycleTracker {
 public:
  static constexpr std::size_t kMaxPrompts = 16;
  static constexpr std::size_t kMaxReason = 240;
  // After a stall, what waits in the console is read within this many
  // seconds; it carries those times, not when it was sent.
  static constexpr double kStallCatchUp = 1.0;
  // Stalls remembered for the deadlines running (older ones end before them).
  static constexpr std::size_t kMaxStalls = 16;

  CycleTracker(const TrackerSettings& settings, double start_time);

  void OnPrompt(int seconds, double time);
  void OnOtherText();
  // The machine listed its devices: they belong to the cycle its next
  // countdown starts (the line comes before the countdown).
  void OnDevices(journal::DeviceInventory devices);
  // The machine's timing line: its figures go with the cycle whose first
  // prompt comes next (the line comes before the countdown).
  void OnFirmwareBoot(const FirmwareBoot& boot, const TimingLineSeen& line);
  // The firmware refused or failed to boot (`reason`: its own line): the
  // cycle ends at once, without waiting out the hang timeout.
  void OnBootFailure(double time, std::string_view reason);
  void OnReset(double time);    // a platform reset seen by other means (QEMU)
  void OnEscSent(double time);  // the monitor typed ESC
  // A lab switched the machine on (a LAVA job's power-on): the boot the
  // run waits for began here, so the first cycle's boot is timed from it.
  void OnPowerOn(double time);
  // After ESC, the lab saw the line it takes for the machine back in its
  // firmware (a LAVA job's stop step passed): the stop is confirmed now,
  // without the quiet that a console alone needs; not when a prompt came
  // after the ESC (the countdown went on, so the step saw something else).
  void OnStopSeen(double time);
  // The machine ended the run itself (its "stopped after N cycles" line): a
  // countdown that was over is a reset; nothing more is counted.
  void OnMachineStopped(double time);
  bool OnTick(double time);       // checks the deadlines; true when that decided something
  void OnRecovered(double time);  // the recovery command after a hang is done
  // The monitor itself was stalled from `from` to `to` (stopped, paused,
  // swapped out): what the console sent meanwhile is read after `to`, with
  // the time it was read. No deadline counts the stall, nor the catch-up
  // second after it in which that output is read, so the waiting output is
  // always read before a deadline is judged; a boot timed across the stall
  // has no boot time, and a cycle it fell in says so in its reason.
  void OnStall(double from, double to);
  // Whether `time` falls in a stall or its catch-up: output read then may be long over.
  bool InStall(double time) const;
  // The console was away from `from` to `to` (a console server restarted)
  // and came back: whatever it sent meanwhile is lost. No deadline counts
  // the outage; a boot timed across it has no boot time, and a cycle it fell
  // in says so. Where the machine now is, the console has to show again: a
  // countdown under way may have ended meanwhile, so the prompts it missed
  // are no fault, a new countdown may be met at any prompt, and a machine
  // that hung meanwhile is still caught, a hang timeout after the outage.
  void OnOutage(double from, double to);
  // End of the stream: a cycle still open is left out of the report.
  void OnEnd();

  // Finished cycles since the last call, oldest first.
  std::vector<CycleRecord> TakeFinished();

  bool InCountdown() const { return state_ == State::kCountdown && !countdown_over_; }
  std::uint64_t CurrentCycle() const { return current_.number; }
  CyclePhase Phase() const;
  // The cycle in progress when the stream ended, if any.
  std::optional<std::uint64_t> UnfinishedCycle() const { return unfinished_; }
  std::size_t RetainedBytes() const;

 private:
  enum class State { kSkipping, kWaitingForBoot, kCountdown, kHung, kStopped, kEnded };

  void StartCycle(int seconds, double time);
  void CloseCountdown(double time);
  void CheckDeadlines(double time);
  void AddIssue(std::string_view issue);
  void AddPrompt(int seconds);
  // The cycle in progress ends with `outcome` at `time`; TakeFinished hands it out.
  void EndCycle(Outcome outcome, double time);
  void WaitForBoot(double since, bool boot_time_known, std::string context);
  void Hang(double time, std::string reason);
  void Stop(double time);  // the stop after ESC confirmed
  // The cycle in progress booted for longer than allowed.
  bool SlowBoot() const;
  double CountdownEnd() const;
  double StopWindow() const;
  // The part of [from, to] the monitor was stalled (with its catch-ups).
  double StalledWithin(double from, double to) const;
  // How long the stalls (or, with `console_away`, the console's outages)
  // that touch [from, to] lasted, all told (catch-ups aside).
  double StallsTouching(double from, double to, bool console_away = false) const;
  // The time from `since` to `now` that counts against a deadline.
  double Running(double since, double now) const { return now - since - StalledWithin(since, now); }

  TrackerSettings settings_;
  State state_;
  std::uint64_t next_number_ = 1;

  // Waiting for a boot to show its first prompt.
  double boot_since_ = 0;
  bool boot_time_known_ = false;
  std::string wait_context_;

  // The cycle in progress.
  CycleRecord current_;
  int last_prompt_ = 0;
  double last_prompt_at_ = 0;
  // When a tick last decided something: an event from a line that began
  // before then is taken as of then, so a cycle never ends before it begins.
  double decided_at_ = 0;
  bool countdown_over_ = false;  // its last prompt or other output came
  bool output_after_prompts_ = false;
  std::optional<double> reset_at_;
  std::optional<double> esc_sent_at_;
  bool prompt_after_esc_ = false;  // the countdown went on after the ESC

  // After a slow boot handed to the recovery command: its countdown may still
  // be running, so only a first prompt starts a cycle.
  bool join_next_countdown_ = false;

  std::optional<journal::DeviceInventory> pending_devices_;  // for the next cycle to start
  // The timing line of the boot in progress, and the one before it.
  std::optional<FirmwareBoot> pending_firmware_;
  TimingLineSeen pending_line_;
  std::optional<TimingLineSeen> last_line_;

  std::optional<std::uint64_t> unfinished_;
  std::vector<CycleRecord> finished_;
  struct Stall {
    double from, until;  // the monitor did not run, or the console was away
    double to;           // `until` and its catch-up (none after an outage)
    bool console_away = false;
  };
  // An outage hid where the machine got to: set until a prompt shows it.
  bool outage_unresolved_ = false;
  std::deque<Stall> stalls_;
};

}  // namespace cycle_monitor
