#include "tools/cycle-monitor/consoles/tcp_console.h"

#include <chrono>

#include "tools/command_line/host_port.h"

namespace cycle_monitor {

std::optional<std::string> TcpConsole::Open(asio::io_context& io) {
  std::string host, port;
  command_line::SplitHostPort(address_, host, port);
  asio::ip::tcp::resolver resolver(io);
  asio::error_code error;
  const auto endpoints = resolver.resolve(host, port, error);
  if (error) return "cannot resolve " + host + ": " + error.message();
  asio::ip::tcp::socket socket(io);
  // Connect with a deadline: an unreachable console server must not stall us for minutes.
  asio::error_code connect_error = asio::error::timed_out;
  asio::async_connect(socket, endpoints,
                      [&](const asio::error_code& result, const asio::ip::tcp::endpoint&) { connect_error = result; });
  io.run_for(std::chrono::seconds(10));
  io.restart();
  if (connect_error) {
    socket.close(error);
    return "cannot connect to " + address_ + ": " + connect_error.message();
  }
  socket.set_option(asio::ip::tcp::no_delay(true), error);
  Attach(std::move(socket));
  return std::nullopt;
}

}  // namespace cycle_monitor
