/*
 * Opens a serial port between two locking steps, one before the device is touched and one on its
 * open descriptor, and hands it to the stream only once every setting was accepted.
 */
#include "tools/cycle-monitor/consoles/serial_console.h"

namespace cycle_monitor {

std::optional<std::string> SerialConsole::Open(asio::io_context& io) {
  std::string held;
  if (!lock_.TakeLockFile(device_, held)) return held;
  asio::serial_port port(io);
  asio::error_code error;
  port.open(device_, error);
  if (error) return "cannot open the serial port " + device_ + ": " + error.message();
  // Before anything is set: the line of a port in use stays as its user has it.
  if (!lock_.TakeDevice(device_, port.native_handle(), held)) return held;
  using Port = asio::serial_port_base;
  port.set_option(Port::baud_rate(baud_), error);
  // Each setting is tried only if the last one succeeded, so the first failure is the one
  // reported.
  if (!error) port.set_option(Port::character_size(8), error);
  if (!error) port.set_option(Port::parity(Port::parity::none), error);
  if (!error) port.set_option(Port::stop_bits(Port::stop_bits::one), error);
  if (!error) port.set_option(Port::flow_control(Port::flow_control::none), error);
  if (error) return "cannot set up the serial port " + device_ + ": " + error.message();
  Attach(std::move(port));
  return std::nullopt;
}

}  // namespace cycle_monitor
