// A machine's serial console served over TCP (a console server, ser2net, a
// BMC), as raw bytes.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <asio.hpp>

#include "tools/cycle-monitor/consoles/stream_console.h"

namespace cycle_monitor {

class TcpConsole : public StreamConsole<asio::ip::tcp::socket> {
 public:
  explicit TcpConsole(std::string address) : address_(std::move(address)) {}
  std::string Describe() const override { return "tcp " + address_; }
  std::optional<std::string> Open(asio::io_context& io) override;
  void OpenAsync(asio::io_context& io, double timeout,
                 std::function<void(std::optional<std::string> error)> done) override;
  bool Unreachable() const override { return unreachable_; }
  void Close() override;

 protected:
  const std::string& address() const { return address_; }
  // The connection is there: what a protocol on top does first; its error
  // fails the opening.
  virtual void Connected(asio::io_context& io, double timeout,
                         std::function<void(std::optional<std::string> error)> done) {
    (void)io;
    (void)timeout;
    done(std::nullopt);
  }
  bool unreachable_ = false;

 private:
  // Resolves the address into `endpoints`; an error message when it cannot.
  std::optional<std::string> Resolve(asio::io_context& io, asio::ip::tcp::resolver::results_type& endpoints);
  void Attached(asio::ip::tcp::socket& socket);

  std::string address_;  // HOST:PORT
  // An opening in progress, without blocking: its socket and deadline.
  std::optional<asio::ip::tcp::socket> connecting_;
  std::optional<asio::steady_timer> deadline_;
};

}  // namespace cycle_monitor
