#include "tools/cycle-monitor/consoles/qemu_console.h"

#include <unistd.h>

#include <vector>

#include "tools/process/child_process.h"

namespace cycle_monitor {
namespace {

// How long QEMU may take to say why it ended once its serial socket closed.
constexpr double kExitWait = 2.0;

}  // namespace

std::optional<std::string> QemuConsole::Open(asio::io_context& io) {
  std::string error;
  if (!machine_.Start(settings_, error)) return error;
  Attach(io, dup(machine_.serial_fd()));
  qmp_.emplace(io, dup(machine_.qmp_fd()));
  return std::nullopt;
}

ConsoleTraits QemuConsole::Traits() const {
  // QEMU was started here: the boot is seen from power-on, and QMP tells of
  // every reset.
  return {.boot_seen_from_power_on = true, .resets_reported = true, .may_join_mid_countdown = false};
}

void QemuConsole::Start(ConsoleHandlers handlers) {
  StreamConsole::Start(std::move(handlers));
  // QMP reports events only once the client has negotiated; QEMU reads this
  // as soon as it is up, long before the guest can reset.
  asio::error_code ignored;
  asio::write(*qmp_, asio::buffer(qemu_kit::QmpStream::Capabilities()), ignored);
  ReadQmp();
}

void QemuConsole::ReadQmp() {
  qmp_->async_read_some(asio::buffer(qmp_buffer_), [this](const asio::error_code& error, std::size_t size) {
    if (error || closed_) return;
    std::vector<qemu_kit::QmpMessage> messages;
    qmp_stream_.Feed(std::string_view(qmp_buffer_.data(), size), messages);
    for (const qemu_kit::QmpMessage& message : messages) {
      if (message.kind == qemu_kit::QmpMessage::Kind::kEvent && message.event == "RESET") handlers_.reset(Now());
    }
    ReadQmp();
  });
}

std::string QemuConsole::DescribeQemuEnd(int status) const {
  const std::string last = machine_.LastError();
  return "QEMU " + child_process::DescribeExit(status) + (last.empty() ? "" : ": " + last);
}

std::string QemuConsole::EndReason(const asio::error_code&) {
  ended_ = true;
  // The serial socket closes when QEMU goes: wait for it to say why.
  std::optional<int> status = machine_.WaitForExit(kExitWait);
  if (!status) {
    machine_.Stop();
    status = machine_.PollExit();
  }
  return DescribeQemuEnd(status.value_or(0));
}

void QemuConsole::NoticeSilentEnd() {
  if (ended_ || closed_) return;
  if (auto status = machine_.PollExit()) {
    ended_ = true;
    handlers_.ended(Now(), DescribeQemuEnd(*status), true);
  }
}

void QemuConsole::Close() {
  if (qmp_ && machine_.pid() > 0) {
    asio::error_code ignored;
    asio::write(*qmp_, asio::buffer(qemu_kit::QmpStream::Command("quit")), ignored);
  }
  StreamConsole::Close();
  asio::error_code ignored;
  if (qmp_) qmp_->close(ignored);
  machine_.Stop();
}

}  // namespace cycle_monitor
