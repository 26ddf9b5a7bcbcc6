/*
 * Wraps one console at a time, made by a factory, and passes its events on with times moved to one
 * continuous clock. Open blocks while it retries; after Start, a drop runs GoneAway and TryAgain,
 * which ends in a new console feeding Relay or in FailedTry and a timed wait before the next try.
 * away_since_ stays set from the drop until Back, and unconfirmed_ marks a new connection that
 * does not count yet. Open must succeed before Start, since later tries use the io_context it
 * stores.
 */
#include "tools/cycle-monitor/consoles/reconnecting_console.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "tools/cycle-monitor/evidence/time_text.h"

namespace cycle_monitor {

ReconnectingConsole::ReconnectingConsole(Maker make, double bound, std::function<void(const std::string&)> note)
    : make_(std::move(make)), bound_(bound), note_(std::move(note)), console_(make_()) {}

double ReconnectingConsole::WaitAfter(int tries) {
  // Doubles per failed try: 0.25, 0.5, 1, 2, then 4 s from the fifth on; 0 tries waits like 1.
  return std::min(kLongestWait, kFirstWait * std::pow(2.0, std::max(0, tries - 1)));
}

std::optional<std::string> ReconnectingConsole::Open(asio::io_context& io) {
  io_ = &io;
  const auto start = std::chrono::steady_clock::now();
  for (int tries = 1;; ++tries) {
    auto error = console_->Open(io);
    if (!error) break;
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Tested only after a failure, so even a bound of 0 gets one try.
    if (!console_->Unreachable() || waited >= bound_) {
      return tries == 1 ? *error
                        : *error + " (tried " + std::to_string(tries) + " times in " + SecondsWithUnit(waited) +
                              ", --reconnect " + SecondsWithUnit(bound_) + ")";
    }
    if (tries == 1 && note_) {
      note_(*error + ": trying again for up to " + SecondsWithUnit(bound_) + " (--reconnect)");
    }
    // The last wait is cut to the time left: with a bound of 10 s and tries that fail at once, the
    // sixth fails at 7.75 s and waits 2.25 s, not 4.
    const double wait = std::min(WaitAfter(tries), bound_ - waited);
    std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    console_->Close();
    console_ = make_();
  }
  MarkOpened();
  return std::nullopt;
}

ConsoleHandlers ReconnectingConsole::Relay() {
  ConsoleHandlers relay = handlers_;
  relay.bytes = [this](double time, std::string_view bytes) {
    if (unconfirmed_) Back(Shifted(time));
    // Back calls out to the run, which may have closed this console.
    if (closed_) return;
    handlers_.bytes(Shifted(time), bytes);
  };
  if (handlers_.reset) relay.reset = [this](double time) { handlers_.reset(Shifted(time)); };
  relay.ended = [this](double time, const std::string& why, bool broken_off) {
    if (closed_) return;
    // An end that is not a break-off is final and starts no new try.
    if (!broken_off) return handlers_.ended(Shifted(time), why, false);
    if (unconfirmed_) {
      // Taken and dropped before it held: one more failed try of the same outage.
      unconfirmed_ = false;
      held_->cancel();
      return FailedTry(std::move(console_), why);
    }
    GoneAway(Shifted(time), why);
  };
  return relay;
}

void ReconnectingConsole::Start(ConsoleHandlers handlers) {
  handlers_ = std::move(handlers);
  offset_ = 0;
  console_->Start(Relay());
}

void ReconnectingConsole::Type(char byte) {
  if (!away_since_ && !unconfirmed_ && console_) console_->Type(byte);
}

void ReconnectingConsole::NoticeSilentEnd() {
  if (!away_since_ && !unconfirmed_ && console_) console_->NoticeSilentEnd();
}

// Rounded to milliseconds: offset 12.5 and time 0.0304 give 12.53.
double ReconnectingConsole::Shifted(double time) const { return std::round((offset_ + time) * 1000) / 1000; }

void ReconnectingConsole::GoneAway(double time, const std::string& why) {
  away_since_ = time;
  tries_ = 0;
  console_->Close();
  gone_.push_back(std::move(console_));
  if (handlers_.away) handlers_.away(time, why);
  if (closed_) return;
  wait_.emplace(*io_);
  held_.emplace(*io_);
  TryAgain();
}

void ReconnectingConsole::TryAgain() {
  // Out of the handler that brought us here: the consoles gone may go now.
  asio::post(*io_, [this] {
    if (closed_) return;
    gone_.clear();
    trying_ = make_();
    // The wait before may have used up the bound, so this last try still gets 0.1 s to connect.
    const double left = std::max(0.1, *away_since_ + bound_ - Now());
    trying_->OpenAsync(*io_, left, [this](std::optional<std::string> error) {
      if (closed_) return;
      if (error) return Retry(*error);
      console_ = std::move(trying_);
      // Set before Start, so that the new console's first event already lands on the continued
      // clock.
      offset_ = Now();
      unconfirmed_ = true;
      held_->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(kHeldToCountAsBack)));
      held_->async_wait([this](const asio::error_code& failed) {
        if (!failed && !closed_ && unconfirmed_) Back(Now());
      });
      console_->Start(Relay());
    });
  });
}

void ReconnectingConsole::Back(double time) {
  // Cleared first: first bytes and the hold timer both lead here, and only one may report the
  // return.
  unconfirmed_ = false;
  held_->cancel();
  away_since_.reset();
  if (handlers_.back) handlers_.back(time);
}

void ReconnectingConsole::Retry(const std::string& error) { FailedTry(std::move(trying_), error); }

void ReconnectingConsole::FailedTry(std::unique_ptr<ConsoleSource> console, const std::string& error) {
  console->Close();
  // Kept until the next try: this may be its own handler running.
  gone_.push_back(std::move(console));
  ++tries_;
  WaitAndTryAgain(error);
}

void ReconnectingConsole::WaitAndTryAgain(const std::string& error) {
  const double now = Now();
  // Counted from the first drop; connections that fail to hold leave away_since_ alone and so
  // cannot extend the bound.
  const double left = *away_since_ + bound_ - now;
  if (left <= 0) {
    handlers_.ended(now,
                    "the console was lost: away for " + SecondsWithUnit(now - *away_since_) + ", more than the " +
                        SecondsWithUnit(bound_) + " --reconnect allows (" + error + ")",
                    true);
    return;
  }
  wait_->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::min(WaitAfter(tries_), left))));
  wait_->async_wait([this](const asio::error_code& failed) {
    if (!failed && !closed_) TryAgain();
  });
}

void ReconnectingConsole::Close() {
  // Set before the cancels, because a handler already queued still runs and must find it.
  closed_ = true;
  if (wait_) wait_->cancel();
  if (held_) held_->cancel();
  if (trying_) trying_->Close();
  if (console_) console_->Close();
}

}  // namespace cycle_monitor
