// A QEMU x86-64 machine booted on UEFI firmware, driven from a test: it reads
// the serial console and the QMP event stream, types on the serial line and
// runs monitor commands. QEMU is booted by the project's QEMU kit, the same
// way `make run` and cycle-monitor boot the image.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/qemu/qemu_machine.h"
#include "tools/qemu/qmp_stream.h"

namespace e2e {

using Clock = std::chrono::steady_clock;

struct MachineOptions {
  std::string disk_image;
  std::string state_dir;  // the variable store copy and QEMU's own log
  bool secure_boot = false;
  bool writable_image = false;  // the journal's tests: the machine writes it
  std::string usb_stick;        // a raw image as a USB stick, or none
};

// A platform reset seen on QMP, placed in the serial transcript: everything
// before serial_offset was printed before the reset.
struct ResetEvent {
  std::size_t serial_offset;
  Clock::time_point when;
};

class QemuMachine {
 public:
  explicit QemuMachine(MachineOptions options);
  ~QemuMachine();
  QemuMachine(const QemuMachine&) = delete;
  QemuMachine& operator=(const QemuMachine&) = delete;

  // Starts QEMU and negotiates QMP. On failure returns false and fills error.
  bool Start(std::string* error);

  // Reads both channels until condition() holds, QEMU exits, or the deadline
  // passes. Returns the final value of condition().
  bool WaitUntil(const std::function<bool()>& condition, Clock::time_point deadline);
  // Reads both channels for the whole duration (to show that nothing happens).
  void Observe(Clock::duration duration);

  // Offset of the first `text` at or after `from` in the serial transcript,
  // waiting for it until the deadline; npos if it never came.
  std::size_t WaitForSerial(std::string_view text, std::size_t from, Clock::time_point deadline);
  bool WaitForResets(std::size_t count, Clock::time_point deadline);

  void TypeOnSerial(std::string_view bytes);
  // SIGKILL to QEMU, as a power cut is to the machine: nothing it buffered
  // reaches the disk image after this. Waits until it is gone.
  void KillNow();
  // Runs a human monitor command (e.g. "sendkey esc") over QMP and waits for
  // its completion. Returns false if QEMU did not answer by the deadline.
  bool MonitorCommand(std::string_view command, Clock::time_point deadline);

  const std::string& serial() const { return serial_; }
  const std::vector<ResetEvent>& resets() const { return resets_; }
  // Time at which the serial byte at offset arrived.
  Clock::time_point ArrivalOf(std::size_t offset) const;
  bool exited() const { return exited_; }

  // The serial transcript with control bytes made visible and resets marked,
  // followed by QEMU's own messages: what a failing test prints.
  std::string Report() const;

 private:
  void Pump(Clock::time_point until);
  void ReadSerial();
  void ReadQmp();

  MachineOptions options_;
  qemu_kit::QemuMachine machine_;
  bool exited_ = false;
  std::string serial_;
  std::vector<std::pair<std::size_t, Clock::time_point>> arrivals_;  // chunk start offsets
  qemu_kit::QmpStream qmp_;
  std::size_t qmp_returns_ = 0;
  std::vector<ResetEvent> resets_;
};

// One countdown line as printed: "Press ESC in <n> second to terminal stress..."
// followed by carriage return and line feed.
struct Prompt {
  int seconds;  // -1 when the line after the prompt's head is malformed
  std::size_t offset;
};
// Every prompt in serial[from, to), in order.
std::vector<Prompt> FindPrompts(const std::string& serial, std::size_t from, std::size_t to);
std::vector<int> SecondsOf(const std::vector<Prompt>& prompts);

}  // namespace e2e
