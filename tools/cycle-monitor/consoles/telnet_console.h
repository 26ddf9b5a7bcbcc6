// A machine's serial console served over telnet (ser2net's telnet ports,
// QEMU's telnet server, terminal servers), optionally with the port's speed
// set through RFC 2217 first.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/cycle-monitor/consoles/tcp_console.h"
#include "tools/cycle-monitor/consoles/telnet_protocol.h"

namespace cycle_monitor {

class TelnetConsole : public TcpConsole {
 public:
  // Console output held while the port is set up, at most: ten seconds of
  // the fastest serial line there is (4 Mbit/s). More is a server that
  // floods instead of setting the port.
  static constexpr std::size_t kMaxHeldBytes = 4 << 20;

  // `baud`: set the serial port behind the server to this speed and 8N1.
  TelnetConsole(std::string address, std::optional<unsigned> baud) : TcpConsole(std::move(address)), baud_(baud) {}
  std::string Describe() const override;
  // Connects and negotiates; with a speed, waits (bounded) until the server
  // has set the port, and fails when it refuses or sets something else.
  std::optional<std::string> Open(asio::io_context& io) override;
  void Start(ConsoleHandlers handlers) override;
  void Type(char byte) override;
  void Close() override;

 protected:
  void Connected(asio::io_context& io, double timeout,
                 std::function<void(std::optional<std::string> error)> done) override;
  void Received(double time, std::string_view bytes) override;
  void Failed(const asio::error_code& error) override;
  // Before the run has started, the first reason is kept for Open or Start.
  void BrokenOff(const std::string& why) override;

 private:
  void Data(std::string_view bytes);
  // Starts the telnet talk on the connection just made.
  void BeginProtocol();
  // What the negotiation came to: an error (the console closed) or nothing.
  std::optional<std::string> SetupResult();
  void WaitForPortSetup(std::chrono::steady_clock::time_point deadline,
                        std::function<void(std::optional<std::string> error)> done);

  std::optional<unsigned> baud_;
  std::optional<TelnetProtocol> protocol_;
  double received_at_ = 0;
  // Console output read while negotiating, before the run started.
  std::vector<std::pair<double, std::string>> held_;
  std::size_t held_bytes_ = 0;
  std::optional<std::string> ended_early_;
  bool hung_up_early_ = false;
  bool protocol_failed_ = false;
  std::optional<asio::steady_timer> setup_wait_;
};

}  // namespace cycle_monitor
