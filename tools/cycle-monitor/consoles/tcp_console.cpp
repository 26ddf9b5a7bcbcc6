/*
 * Opens a console's byte stream over TCP, either blocking for up to ten seconds of connecting or
 * on the caller's running loop. Both ways resolve the address, connect, turn off Nagle's delay and
 * pass the socket to Attach. The loop-driven way then calls Connected, which a derived console can
 * override to do more before it reports through done. An attempt clears unreachable_ first and
 * sets it when resolving or connecting fails.
 */
#include "tools/cycle-monitor/consoles/tcp_console.h"

#include <chrono>

#include "tools/command_line/host_port.h"

namespace cycle_monitor {

std::optional<std::string> TcpConsole::Resolve(asio::io_context& io, asio::ip::tcp::resolver::results_type& endpoints) {
  std::string host, port;
  command_line::SplitHostPort(address_, host, port);
  asio::ip::tcp::resolver resolver(io);
  asio::error_code error;
  endpoints = resolver.resolve(host, port, error);
  if (!error) return std::nullopt;
  unreachable_ = true;
  return "cannot resolve " + host + ": " + error.message();
}

void TcpConsole::Attached(asio::ip::tcp::socket& socket) {
  asio::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  Attach(std::move(socket));
}

std::optional<std::string> TcpConsole::Open(asio::io_context& io) {
  unreachable_ = false;
  asio::ip::tcp::resolver::results_type endpoints;
  if (auto error = Resolve(io, endpoints)) return error;
  asio::ip::tcp::socket socket(io);
  // Connect with a deadline: an unreachable console server must not stall us for minutes.
  asio::error_code connect_error = asio::error::timed_out;
  asio::async_connect(socket, endpoints,
                      [&](const asio::error_code& result, const asio::ip::tcp::endpoint&) { connect_error = result; });
  // connect_error starts as timed_out, so it still says so if the time runs out before the handler
  // has run.
  io.run_for(std::chrono::seconds(10));
  // A loop that ran out of work stays stopped and would run nothing later without this.
  io.restart();
  if (connect_error) {
    asio::error_code ignored;
    socket.close(ignored);
    unreachable_ = true;
    return "cannot connect to " + address_ + ": " + connect_error.message();
  }
  Attached(socket);
  return std::nullopt;
}

// The run's loop goes on meanwhile: its clock ticks and signals are heard.
void TcpConsole::OpenAsync(asio::io_context& io, double timeout,
                           std::function<void(std::optional<std::string> error)> done) {
  unreachable_ = false;
  asio::ip::tcp::resolver::results_type endpoints;
  if (auto error = Resolve(io, endpoints)) return done(error);
  connecting_.emplace(io);
  deadline_.emplace(io);
  deadline_->expires_after(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeout)));
  deadline_->async_wait([this](const asio::error_code& error) {
    asio::error_code ignored;
    // Cancelling cannot recall a wait that has already expired, so connecting_ is checked: it is
    // empty once the connect handler is through with the socket.
    if (!error && connecting_) connecting_->close(ignored);
  });
  asio::async_connect(
      *connecting_, endpoints,
      [this, &io, timeout, done = std::move(done)](const asio::error_code& result, const asio::ip::tcp::endpoint&) {
        // A closed console drops the result: done is not called.
        if (closed_) return;
        deadline_->cancel();
        if (result) {
          connecting_.reset();
          unreachable_ = true;
          // With closed_ ruled out above, an aborted connect is put down to the deadline closing
          // the socket.
          const bool timed_out = result == asio::error::operation_aborted;
          done("cannot connect to " + address_ + ": " + (timed_out ? std::string("timed out") : result.message()));
          return;
        }
        Attached(*connecting_);
        connecting_.reset();
        Connected(io, timeout, done);
      });
}

void TcpConsole::Close() {
  asio::error_code ignored;
  if (deadline_) deadline_->cancel();
  if (connecting_) connecting_->close(ignored);
  StreamConsole::Close();
}

}  // namespace cycle_monitor
