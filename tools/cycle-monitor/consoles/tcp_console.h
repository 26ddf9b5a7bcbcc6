// A machine's serial console served over TCP (a console server, ser2net, a
// BMC), as raw bytes.
#pragma once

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

 protected:
  const std::string& address() const { return address_; }

 private:
  std::string address_;  // HOST:PORT
};

}  // namespace cycle_monitor
