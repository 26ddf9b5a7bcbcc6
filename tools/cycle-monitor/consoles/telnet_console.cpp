/*
 * Runs a console through the telnet protocol on top of the TCP connection and, when a speed is
 * given, holds up the opening until the server has answered for the serial port. Received bytes go
 * through protocol_, which calls back into Data with console output and into Send with replies.
 * Until Start is called, output is held with its arrival times and the first reason for an end is
 * kept in ended_early_; Start then hands both on in that order. Open waits for the port by running
 * the loop itself, Connected by polling from a timer, and both finish in SetupResult.
 */
#include "tools/cycle-monitor/consoles/telnet_console.h"

#include <algorithm>
#include <chrono>

namespace cycle_monitor {
namespace {

// A console server answers COM-PORT-OPTION at once; this only bounds a dead one.
constexpr auto kPortSetupTimeout = std::chrono::seconds(10);

}  // namespace

std::string TelnetConsole::Describe() const {
  return "telnet " + address() + (baud_ ? " " + std::to_string(*baud_) + " 8N1 (RFC 2217)" : "");
}

std::optional<std::string> TelnetConsole::Open(asio::io_context& io) {
  if (auto error = TcpConsole::Open(io)) return error;
  BeginProtocol();
  if (!baud_) return std::nullopt;

  const auto deadline = std::chrono::steady_clock::now() + kPortSetupTimeout;
  while (protocol_->port_setup() == TelnetProtocol::PortSetup::kWaiting && !ended_early_ &&
         std::chrono::steady_clock::now() < deadline) {
    // Zero also comes back when the deadline passes, which the loop condition handles; a stopped
    // loop has no work left that could bring an answer.
    if (io.run_one_until(deadline) == 0 && io.stopped()) break;
  }
  io.restart();
  return SetupResult();
}

void TelnetConsole::BeginProtocol() {
  TelnetProtocol::Callbacks callbacks;
  callbacks.data = [this](std::string_view bytes) { Data(bytes); };
  callbacks.send = [this](std::string_view bytes) { Send(bytes); };
  protocol_.emplace(baud_, std::move(callbacks));
  // Begin sets the port setup to waiting before reading starts, because replies to it are ignored
  // in any other state.
  protocol_->Begin();
  StartReading();
}

std::optional<std::string> TelnetConsole::SetupResult() {
  std::optional<std::string> error;
  // The order matters: a protocol error is also stored in ended_early_, and so is a hang-up, so
  // the more specific cases must be tested before the general one.
  if (!protocol_->error().empty()) {
    error = protocol_->error() + " from " + address();
  } else if (hung_up_early_) {
    // A server going down as it came up: another try may find it whole.
    unreachable_ = true;
    error = "the console server at " + address() + " hung up during the telnet negotiation";
  } else if (ended_early_) {
    error = *ended_early_;
  } else if (protocol_->port_setup() == TelnetProtocol::PortSetup::kRefused) {
    error = "the console server at " + address() +
            " refused RFC 2217 (COM-PORT-OPTION), so the speed cannot be set: leave out --baud for plain telnet";
  } else if (protocol_->port_setup() == TelnetProtocol::PortSetup::kWaiting) {
    error = "the console server at " + address() + " did not set the port through RFC 2217 within " +
            std::to_string(kPortSetupTimeout.count()) + " s: leave out --baud for plain telnet";
  } else if (std::string mismatch = protocol_->PortMismatch(); !mismatch.empty()) {
    error = mismatch;
  }
  if (error) Close();
  return error;
}

// Tried again in mid-run: the port's setting is waited for on the run's
// loop, looked at every few ticks of it.
void TelnetConsole::Connected(asio::io_context& io, double timeout,
                              std::function<void(std::optional<std::string> error)> done) {
  BeginProtocol();
  if (!baud_) return done(std::nullopt);
  setup_wait_.emplace(io);
  // The shorter limit wins: a timeout of 3 s waits 3 s, one of 60 s waits 10 s.
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::min<std::chrono::steady_clock::duration>(
          kPortSetupTimeout,
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeout)));
  WaitForPortSetup(deadline, std::move(done));
}

void TelnetConsole::WaitForPortSetup(std::chrono::steady_clock::time_point deadline,
                                     std::function<void(std::optional<std::string> error)> done) {
  if (protocol_->port_setup() != TelnetProtocol::PortSetup::kWaiting || ended_early_ ||
      std::chrono::steady_clock::now() >= deadline) {
    return done(SetupResult());
  }
  setup_wait_->expires_after(std::chrono::milliseconds(20));
  // done moves from one wait to the next, and mutable is what lets the handler move it on. If
  // Close cancels the timer, the chain ends without calling done.
  setup_wait_->async_wait([this, deadline, done = std::move(done)](const asio::error_code& error) mutable {
    if (error || closed_) return;
    WaitForPortSetup(deadline, std::move(done));
  });
}

void TelnetConsole::Close() {
  if (setup_wait_) setup_wait_->cancel();
  TcpConsole::Close();
}

void TelnetConsole::Start(ConsoleHandlers handlers) {
  handlers_ = std::move(handlers);
  // Set before the replay, so that from here on Data and BrokenOff go to the handlers instead of
  // the early store.
  started_ = true;
  for (const auto& [time, bytes] : held_) {
    // A handler may close the console in the middle of the replay; nothing more is delivered then.
    if (closed_) return;
    handlers_.bytes(time, bytes);
  }
  held_.clear();
  if (ended_early_ && !closed_) handlers_.ended(Now(), *ended_early_, true);
}

// Needs a connection that has been opened, as protocol_ is empty until BeginProtocol.
void TelnetConsole::Type(char byte) { protocol_->Type(std::string_view(&byte, 1)); }

void TelnetConsole::Received(double time, std::string_view bytes) {
  // Feed calls Data before it returns but passes no time along, so the arrival time is left here
  // for it.
  received_at_ = time;
  protocol_->Feed(bytes);
  if (protocol_->error().empty() || protocol_failed_) return;
  // A stream that breaks the protocol cannot be read on: it ends the console.
  protocol_failed_ = true;
  BrokenOff(protocol_->error());
}

void TelnetConsole::Failed(const asio::error_code& error) {
  // The protocol error has already been given as the reason for the end; a read failure after it
  // must not report a second one.
  if (protocol_failed_) return;
  if (!started_ && !ended_early_) hung_up_early_ = true;
  BrokenOff(EndReason(error));
}

void TelnetConsole::BrokenOff(const std::string& why) {
  if (started_) {
    handlers_.ended(Now(), why, true);
  } else if (!ended_early_) {
    ended_early_ = why;
  }
}

void TelnetConsole::Data(std::string_view bytes) {
  if (started_) {
    handlers_.bytes(received_at_, bytes);
    return;
  }
  if (ended_early_) return;
  held_bytes_ += bytes.size();
  // The limit is 4 << 20 = 4194304 bytes: output of exactly that size is still held, one byte more
  // discards it all and ends the console. Later output is dropped by the check above.
  if (held_bytes_ > kMaxHeldBytes) {
    held_ = {};
    BrokenOff("the console server at " + address() + " sent " + std::to_string(kMaxHeldBytes >> 20) +
              " MiB of console output " +
              (baud_ ? "without setting the port through RFC 2217: leave out --baud for plain telnet"
                     : "before the run could start"));
    return;
  }
  held_.emplace_back(received_at_, std::string(bytes));
}

}  // namespace cycle_monitor
