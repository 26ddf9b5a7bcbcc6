// A machine's console on a serial port of this host, 8N1 at the given speed,
// held for this run alone.
#pragma once

#include <optional>
#include <string>

#include <asio.hpp>

#include "tools/cycle-monitor/consoles/serial_port_lock.h"
#include "tools/cycle-monitor/consoles/stream_console.h"

namespace cycle_monitor {

class SerialConsole : public StreamConsole<asio::serial_port> {
 public:
  SerialConsole(std::string device, unsigned baud) : device_(std::move(device)), baud_(baud) {}
  std::string Describe() const override { return "serial " + device_ + " " + std::to_string(baud_); }
  std::optional<std::string> Open(asio::io_context& io) override;

 private:
  std::string device_;
  unsigned baud_;
  SerialPortLock lock_;
};

}  // namespace cycle_monitor
