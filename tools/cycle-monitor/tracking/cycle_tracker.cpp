#include "tools/cycle-monitor/tracking/cycle_tracker.h"

#include "tools/cycle-monitor/tracking/console_scanner.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "app/countdown_contract.h"

namespace cycle_monitor {
namespace {

constexpr int kFirstPrompt = countdown::kFirstPromptSeconds;
constexpr int kLastPrompt = countdown::kLastPromptSeconds;

std::string Seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", value);
  return text;
}

// "prompt 3" or "prompts 2, 1" for the prompts from `high` down to `low`.
std::string PromptList(int high, int low) {
  // A countdown that began at a wild number must not list billions of prompts.
  if (high - low >= 8) return "prompts " + std::to_string(high) + " to " + std::to_string(low);
  std::string text = high == low ? "prompt " : "prompts ";
  for (int s = high; s >= low; --s) {
    text += std::to_string(s);
    if (s != low) text += ", ";
  }
  return text;
}

// "prompt 7", or what a number past counting reads as.
std::string PromptText(int seconds) {
  return seconds == kPromptTooLarge ? "prompt with a number too large to count" : "prompt " + std::to_string(seconds);
}

}  // namespace

CycleTracker::CycleTracker(const TrackerSettings& settings, double start_time)
    : settings_(settings), state_(State::kWaitingForBoot) {
  settings_.prompt_timeout = std::min(settings_.prompt_timeout, settings_.hang_timeout);
  WaitForBoot(start_time, settings_.boot_seen_from_start,
              settings_.boot_seen_from_start ? "after power-on" : "after the monitor started");
  if (settings_.join_mid_countdown) state_ = State::kSkipping;
}

void CycleTracker::WaitForBoot(double since, bool boot_time_known, std::string context) {
  state_ = State::kWaitingForBoot;
  boot_since_ = since;
  boot_time_known_ = boot_time_known && settings_.timed;
  wait_context_ = std::move(context);
}

void CycleTracker::AddIssue(std::string_view issue) {
  std::string& reason = current_.reason;
  if (reason.find(issue) != std::string::npos) return;
  if (reason.size() + issue.size() + 2 > kMaxReason) {
    if (reason.size() < kMaxReason) reason += "; ...";
    return;
  }
  if (!reason.empty()) reason += "; ";
  reason += issue;
}

void CycleTracker::AddPrompt(int seconds) {
  if (current_.prompts.size() < kMaxPrompts) current_.prompts.push_back(seconds);
  last_prompt_ = seconds;
}

void CycleTracker::StartCycle(int seconds, double time) {
  current_ = CycleRecord{};
  current_.prompts.reserve(kMaxPrompts);
  current_.number = next_number_++;
  current_.began_at = boot_since_;
  current_.devices = std::move(pending_devices_);
  pending_devices_.reset();
  // Output read after a stall carries the time it was read: a boot measured
  // across one is not a boot time.
  const bool after_outage = outage_unresolved_;
  outage_unresolved_ = false;
  if (boot_time_known_ && StallsTouching(boot_since_, time) == 0 && StallsTouching(boot_since_, time, true) == 0) {
    current_.boot_time = std::max(0.0, time - boot_since_);
  }
  if (pending_firmware_) {
    AddConsoleFlags(*pending_firmware_, current_.boot_time, pending_line_, last_line_);
    current_.firmware_boot = std::move(pending_firmware_);
    pending_firmware_.reset();
    last_line_ = pending_line_;
  }
  last_prompt_ = 0;
  countdown_over_ = false;
  output_after_prompts_ = false;
  reset_at_.reset();
  esc_sent_at_.reset();
  prompt_after_esc_ = false;
  state_ = State::kCountdown;
  // Met after an outage, a countdown's first prompts may have gone with it.
  if (seconds != kFirstPrompt && !after_outage) AddIssue("countdown began at " + PromptText(seconds));
  AddPrompt(seconds);
  last_prompt_at_ = time;
  if (seconds == kLastPrompt) countdown_over_ = true;
  join_next_countdown_ = false;
  if (settings_.recover_slow_boot && SlowBoot()) {
    EndCycle(Outcome::kSlowBoot, time);
    state_ = State::kHung;
    boot_time_known_ = false;
    boot_since_ = time;
    join_next_countdown_ = true;
  }
}

bool CycleTracker::SlowBoot() const { return !SlowBootIssue(current_, settings_.max_boot_time).empty(); }

// Once the countdown has shown its last prompt, a reset may already be under
// way: unless resets are reported, only a full boot's worth of quiet after
// ESC rules it out.
double CycleTracker::StopWindow() const {
  return last_prompt_ == kLastPrompt && !settings_.resets_reported
             ? std::max(settings_.stop_timeout, settings_.hang_timeout)
             : settings_.stop_timeout;
}

CyclePhase CycleTracker::Phase() const {
  CyclePhase phase;
  phase.cycle = next_number_;
  phase.since = boot_since_;
  switch (state_) {
    case State::kSkipping: phase.kind = CyclePhase::Kind::kJoining; break;
    case State::kWaitingForBoot: phase.kind = CyclePhase::Kind::kBooting; break;
    case State::kHung:
      phase.kind = CyclePhase::Kind::kHung;
      phase.cycle = next_number_ - 1;
      break;
    case State::kStopped:
    case State::kEnded: phase.kind = CyclePhase::Kind::kOver; break;
    case State::kCountdown:
      phase.cycle = current_.number;
      if (esc_sent_at_ && !reset_at_) {
        phase.kind = CyclePhase::Kind::kStopping;
        phase.since = std::max(*esc_sent_at_, last_prompt_at_);
        phase.window = StopWindow();
      } else if (reset_at_ || output_after_prompts_) {
        // The countdown is over and the machine went on: the next cycle's
        // boot, timed from where its boot time will be counted.
        phase.kind = CyclePhase::Kind::kBooting;
        phase.cycle = next_number_;
        phase.since = CountdownEnd();
      } else {
        phase.kind = CyclePhase::Kind::kCountdown;
        phase.prompt = last_prompt_;
        phase.since = last_prompt_at_;
      }
      break;
  }
  return phase;
}

double CycleTracker::CountdownEnd() const {
  return reset_at_ ? *reset_at_ : last_prompt_at_ + settings_.countdown_stall;
}

void CycleTracker::EndCycle(Outcome outcome, double time) {
  // A slow boot fails a cycle that went well otherwise; one that failed in
  // its countdown stays an anomaly. A hang's reason is its own.
  if (outcome != Outcome::kHang && outcome != Outcome::kBootFailure && SlowBoot()) {
    AddIssue(SlowBootIssue(current_, settings_.max_boot_time));
    if (outcome != Outcome::kAnomaly) outcome = Outcome::kSlowBoot;
  }
  current_.outcome = outcome;
  current_.ended_at = time;
  // Said after the outcome is decided: the monitor's stall is no fault of the cycle's.
  if (const double stalled = StallsTouching(current_.began_at, time); stalled > 0) {
    AddIssue("the monitor was stalled " + Seconds(stalled) +
             " in this cycle: its times are when the monitor read the output");
  }
  if (const double away = StallsTouching(current_.began_at, time, true); away > 0) {
    current_.console_away = away;
    // The cycle is not whole: none of its times goes into the statistics.
    current_.boot_time.reset();
    AddIssue("the console was away " + Seconds(away) +
             " in this cycle: what it showed meanwhile is lost, and its times are not counted");
  }
  finished_.push_back(std::move(current_));
  current_ = CycleRecord{};
}

void CycleTracker::CloseCountdown(double time) {
  if (last_prompt_ > kLastPrompt && last_prompt_ <= kFirstPrompt && !outage_unresolved_) {
    AddIssue("countdown ended after prompt " + std::to_string(last_prompt_) + ": missing " +
             PromptList(last_prompt_ - 1, kLastPrompt));
  }
  if (esc_sent_at_) AddIssue("ESC was typed but the countdown went on to a reset");
  // The cycle ends where the next one's boot begins, so cycles never overlap.
  const double boot_start = std::min(CountdownEnd(), time);
  EndCycle(current_.reason.empty() ? Outcome::kReset : Outcome::kAnomaly, boot_start);
  WaitForBoot(boot_start, true, "after the reset");
}

void CycleTracker::OnPrompt(int seconds, double time) {
  time = std::max(time, decided_at_);
  switch (state_) {
    case State::kStopped:
    case State::kEnded: return;
    case State::kSkipping:
      if (seconds != kFirstPrompt) return;
      StartCycle(seconds, time);
      return;
    case State::kHung:
      if (join_next_countdown_ && seconds != kFirstPrompt) return;
      StartCycle(seconds, time);
      return;
    case State::kWaitingForBoot: StartCycle(seconds, time); return;
    case State::kCountdown: break;
  }
  // A new countdown: the last one ended and the machine booted again. A
  // second prompt for 5 with nothing in between is a repeat, not a boot.
  const bool rebooted = output_after_prompts_ || reset_at_.has_value() || last_prompt_ != kFirstPrompt;
  // After an outage, a prompt higher than the last one is a new countdown:
  // the rest of this one and the reboot went by while the console was away.
  // So is any prompt that comes later than this countdown could have lasted
  // (prompt N is followed by N seconds of countdown at most): the same
  // number again, or a lower one, from the next boot.
  const bool countdown_outlived = time - last_prompt_at_ >= last_prompt_;
  const bool rejoined = outage_unresolved_ && seconds >= kLastPrompt && seconds <= kFirstPrompt &&
                        (seconds > last_prompt_ || countdown_outlived);
  if ((seconds == kFirstPrompt && rebooted) || rejoined) {
    CloseCountdown(time);
    StartCycle(seconds, time);
    return;
  }
  // The countdown only goes down: a prompt that does not is noted, and the
  // count goes on from the lowest prompt seen.
  bool goes_down = false;
  if (seconds < kLastPrompt || seconds > kFirstPrompt) {
    AddIssue("unexpected " + PromptText(seconds));
  } else if (seconds == last_prompt_) {
    AddIssue("prompt " + std::to_string(seconds) + " repeated");
  } else if (seconds > last_prompt_) {
    AddIssue("prompt " + std::to_string(seconds) + " out of order after prompt " + std::to_string(last_prompt_));
  } else {
    if (seconds < last_prompt_ - 1 && !outage_unresolved_) {
      AddIssue("missing " + PromptList(last_prompt_ - 1, seconds + 1));
    }
    goes_down = true;
    outage_unresolved_ = false;
  }
  if (esc_sent_at_) prompt_after_esc_ = true;
  const int lowest = last_prompt_;
  AddPrompt(seconds);
  if (!goes_down) last_prompt_ = lowest;
  last_prompt_at_ = time;
  output_after_prompts_ = false;
  countdown_over_ = last_prompt_ == kLastPrompt;
}

void CycleTracker::OnOtherText() {
  // The application prints nothing but prompts: any other line after them
  // comes from the firmware, so the countdown is over.
  if (state_ == State::kCountdown) {
    output_after_prompts_ = true;
    countdown_over_ = true;
  }
}

void CycleTracker::OnDevices(journal::DeviceInventory devices) {
  if (state_ != State::kStopped && state_ != State::kEnded) pending_devices_ = std::move(devices);
}

void CycleTracker::OnFirmwareBoot(const FirmwareBoot& boot, const TimingLineSeen& line) {
  OnOtherText();
  if (state_ == State::kStopped || state_ == State::kEnded) return;
  pending_firmware_ = boot;
  pending_line_ = line;
}

void CycleTracker::OnBootFailure(double time, std::string_view reason) {
  time = std::max(time, decided_at_);
  pending_devices_.reset();
  pending_firmware_.reset();
  if (state_ == State::kCountdown) {
    // After ESC the firmware goes on to its other options, which may well
    // fail: that is the stop, not a failed boot. Before the countdown is
    // over, the application is still running.
    if (esc_sent_at_ || !countdown_over_) {
      OnOtherText();
      return;
    }
    CloseCountdown(time);
  }
  if (state_ != State::kWaitingForBoot && state_ != State::kSkipping) return;  // one failure a boot
  current_ = CycleRecord{};
  current_.number = next_number_++;
  current_.began_at = boot_since_;
  AddIssue(reason.substr(0, kMaxReason - 16));
  EndCycle(Outcome::kBootFailure, time);
  state_ = State::kHung;
  boot_time_known_ = false;
  boot_since_ = time;
}

void CycleTracker::OnReset(double time) {
  time = std::max(time, decided_at_);
  if (state_ == State::kCountdown && !reset_at_) {
    reset_at_ = time;
    countdown_over_ = true;
  }
}

void CycleTracker::OnEscSent(double time) {
  if (state_ == State::kCountdown && !esc_sent_at_) esc_sent_at_ = time;
}

void CycleTracker::OnPowerOn(double time) {
  time = std::max(time, decided_at_);
  if (state_ == State::kWaitingForBoot || state_ == State::kSkipping) WaitForBoot(time, true, "after power-on");
}

void CycleTracker::OnMachineStopped(double time) {
  time = std::max(time, decided_at_);
  if (state_ == State::kStopped || state_ == State::kEnded) return;
  // The line comes from a new boot: the countdown before it is over.
  if (state_ == State::kCountdown) {
    OnOtherText();
    CloseCountdown(time);
  }
  state_ = State::kStopped;
}

void CycleTracker::OnStopSeen(double time) {
  time = std::max(time, decided_at_);
  // The console has the last word: a countdown that went on after the ESC
  // was not stopped by it, whatever the lab's step concluded.
  if (state_ == State::kCountdown && esc_sent_at_ && !reset_at_ && !prompt_after_esc_) Stop(time);
}

void CycleTracker::Stop(double time) {
  // Stopped, but a countdown with issues before the ESC is still an anomaly.
  current_.stopped = true;
  EndCycle(current_.reason.empty() ? Outcome::kStopped : Outcome::kAnomaly, time);
  state_ = State::kStopped;
}

void CycleTracker::Hang(double time, std::string reason) {
  // A boot that listed its devices and then hung: the next boot lists its own.
  pending_devices_.reset();
  pending_firmware_.reset();  // its boot never reached a countdown
  current_.outcome = Outcome::kHang;
  current_.reason = std::move(reason);
  EndCycle(Outcome::kHang, time);
  state_ = State::kHung;
  // Whatever comes back next booted from a moment the monitor did not see.
  boot_time_known_ = false;
  boot_since_ = time;
}

bool CycleTracker::OnTick(double time) {
  const State before = state_;
  const std::size_t finished = finished_.size();
  CheckDeadlines(time);
  if (state_ == before && finished_.size() == finished) return false;
  decided_at_ = std::max(decided_at_, time);
  return true;
}

void CycleTracker::CheckDeadlines(double time) {
  if (!settings_.timed) return;
  // Joining a running machine waits for its next first prompt, but not
  // forever: a dead console, or one that never counts down, is a hang too.
  if (state_ == State::kWaitingForBoot || state_ == State::kSkipping) {
    if (Running(boot_since_, time) <= settings_.hang_timeout) return;
    current_ = CycleRecord{};
    current_.number = next_number_++;
    current_.began_at = boot_since_;
    Hang(time, "no prompt within " + Seconds(settings_.hang_timeout) + " " + wait_context_);
    return;
  }
  if (state_ != State::kCountdown) return;

  if (esc_sent_at_ && !reset_at_) {
    // After ESC the application returns to the firmware: no prompt and no
    // reset for the whole window confirms the stop.
    const double quiet_since = std::max(*esc_sent_at_, last_prompt_at_);
    if (Running(quiet_since, time) > StopWindow()) Stop(time);
    return;
  }
  if (!countdown_over_) {
    if (Running(last_prompt_at_, time) > settings_.prompt_timeout) {
      Hang(time, "prompt " + std::to_string(last_prompt_ - 1) + " overdue: nothing for " +
                     Seconds(settings_.prompt_timeout) + " after prompt " + std::to_string(last_prompt_));
    }
    return;
  }
  const double end = CountdownEnd();
  if (Running(end, time) <= settings_.hang_timeout) return;
  if (output_after_prompts_ || reset_at_) {
    // The machine reset (or at least left the application) but never came
    // back to the prompt: this cycle is done, the next one hung in its boot.
    CloseCountdown(end);
    CheckDeadlines(time);
    return;
  }
  Hang(time, "no prompt and no sign of a reset within " + Seconds(settings_.hang_timeout) + " after the countdown");
}

void CycleTracker::OnStall(double from, double to) {
  if (!(to > from)) return;
  if (stalls_.size() == kMaxStalls) stalls_.pop_front();
  stalls_.push_back({from, to, to + kStallCatchUp});
}

void CycleTracker::OnOutage(double from, double to) {
  // However short (back within the millisecond), output may have been lost.
  to = std::max(to, from + 0.001);
  if (stalls_.size() == kMaxStalls) stalls_.pop_front();
  stalls_.push_back({from, to, to, true});
  if (state_ == State::kCountdown && !(esc_sent_at_ && !reset_at_)) {
    // The countdown may have run out and the machine rebooted meanwhile: no
    // prompt is overdue, and what comes next says where it is.
    countdown_over_ = true;
    output_after_prompts_ = true;
    outage_unresolved_ = true;
  } else if (state_ == State::kWaitingForBoot || state_ == State::kSkipping) {
    outage_unresolved_ = true;
  }
}

bool CycleTracker::InStall(double time) const {
  for (auto stall = stalls_.rbegin(); stall != stalls_.rend(); ++stall) {
    if (!stall->console_away) return time >= stall->from && time <= stall->to;
  }
  return false;
}

double CycleTracker::StalledWithin(double from, double to) const {
  double stalled = 0;
  for (const Stall& stall : stalls_) stalled += std::max(0.0, std::min(to, stall.to) - std::max(from, stall.from));
  return stalled;
}

double CycleTracker::StallsTouching(double from, double to, bool console_away) const {
  double stalled = 0;
  for (const Stall& stall : stalls_) {
    if (stall.console_away == console_away && stall.from < to && stall.to > from) stalled += stall.until - stall.from;
  }
  return stalled;
}

void CycleTracker::OnRecovered(double time) {
  if (state_ != State::kHung) return;
  time = std::max(time, decided_at_);
  WaitForBoot(time, false, "after the recovery command");
  if (join_next_countdown_) state_ = State::kSkipping;
  decided_at_ = time;
}

void CycleTracker::OnEnd() {
  if (state_ == State::kCountdown) unfinished_ = current_.number;
  state_ = State::kEnded;
}

std::vector<CycleRecord> CycleTracker::TakeFinished() {
  std::vector<CycleRecord> out;
  out.swap(finished_);
  return out;
}

std::size_t CycleTracker::RetainedBytes() const {
  return sizeof(*this) + current_.prompts.capacity() * sizeof(int) + current_.reason.capacity() +
         wait_context_.capacity() + finished_.capacity() * sizeof(CycleRecord);
}

}  // namespace cycle_monitor
