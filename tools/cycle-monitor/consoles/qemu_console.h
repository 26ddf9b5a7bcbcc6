// The console of a disk image booted here in QEMU, with every platform reset
// reported by QEMU itself over QMP.
#pragma once

#include <array>
#include <optional>
#include <string>

#include <asio.hpp>

#include "tools/cycle-monitor/consoles/stream_console.h"
#include "tools/qemu/qemu_machine.h"
#include "tools/qemu/qmp_stream.h"

namespace cycle_monitor {

class QemuConsole : public StreamConsole<asio::posix::stream_descriptor> {
 public:
  explicit QemuConsole(qemu_kit::MachineSettings settings) : settings_(std::move(settings)) {}
  std::string Describe() const override { return "qemu " + settings_.image; }
  std::optional<std::string> Open(asio::io_context& io) override;
  ConsoleTraits Traits() const override;
  void Start(ConsoleHandlers handlers) override;
  void NoticeSilentEnd() override;
  void Close() override;

 protected:
  std::string EndReason(const asio::error_code& error) override;

 private:
  void ReadQmp();
  std::string DescribeQemuEnd(int status) const;

  qemu_kit::MachineSettings settings_;
  qemu_kit::QemuMachine machine_;
  std::optional<asio::posix::stream_descriptor> qmp_;
  qemu_kit::QmpStream qmp_stream_;
  std::array<char, 2048> qmp_buffer_{};
  bool ended_ = false;
};

}  // namespace cycle_monitor
