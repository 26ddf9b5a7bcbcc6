// A disk image booted in QEMU x86-64 on UEFI firmware: the firmware pair, a
// per-run copy of its variable store, the command line, the process and the
// descriptors of its serial console and QMP channel.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/qemu/ovmf_firmware.h"
#include "tools/qemu/qemu_command_line.h"

namespace qemu_kit {

struct MachineSettings {
  std::string qemu_binary = "qemu-system-x86_64";
  std::string image;
  // The guest may write the image, as it writes a stick: for the cycle
  // journal, which the machine keeps inside it. Off, nothing it does can
  // change the image under test.
  bool writable_image = false;
  // A raw image plugged in as a USB stick (see CommandLineSettings), or none.
  std::string usb_stick;
  FirmwareChoice firmware;
  // Holds the variable store and QEMU's log. Empty: a temporary directory,
  // removed when the machine stops (or, when its owner was killed, by the
  // next machine started in one). A directory is locked (its file `lock`,
  // holding QEMU's pid) from Start to Stop: one machine at a time.
  std::string state_dir;
  bool keep_vars = false;  // start from the store a previous run left in state_dir
  SerialWiring serial = SerialWiring::kDescriptor;
  std::string listen_host = "127.0.0.1";  // for the TCP and telnet consoles
  std::string listen_port;
  bool qmp = true;
  // QEMU in a process group of its own, so that a terminal's Ctrl-C reaches
  // only the tool; off for the interactive terminal, which QEMU must own.
  bool own_process_group = true;
};

class QemuMachine {
 public:
  QemuMachine() = default;
  QemuMachine(const QemuMachine&) = delete;
  QemuMachine& operator=(const QemuMachine&) = delete;
  ~QemuMachine() { Stop(); }

  // Checks the image, QEMU and the firmware, then starts the machine. QEMU is
  // killed when this process dies, whatever kills it. False and a one-line
  // `error` on any setup failure.
  bool Start(const MachineSettings& settings, std::string& error);
  // Ends QEMU if it still runs (SIGTERM, then SIGKILL after a grace), closes
  // the channels and removes a temporary state directory.
  void Stop();
  // QEMU's wait status once it has ended (collected here, once).
  std::optional<int> PollExit();
  // The same, waiting until QEMU ends; or only up to `seconds`, nothing when
  // it still runs then.
  std::optional<int> WaitForExit();
  std::optional<int> WaitForExit(double seconds);

  int serial_fd() const { return serial_fd_; }  // kDescriptor only
  int qmp_fd() const { return qmp_fd_; }        // with settings.qmp
  pid_t pid() const { return pid_; }
  const std::vector<std::string>& command_line() const { return command_line_; }
  std::string log_path() const;
  // The last line QEMU wrote to its log, for a message when it dies.
  std::string LastError() const;

 private:
  bool PrepareStateDir(const MachineSettings& settings, std::string& error);
  bool LockStateDir(std::string& error);
  bool LockFreshDir(std::string& error);
  void WriteLockPid(pid_t pid);

  pid_t pid_ = -1;
  std::optional<int> exit_status_;
  int serial_fd_ = -1;
  int qmp_fd_ = -1;
  std::string state_dir_;
  bool temporary_state_ = false;
  int lock_fd_ = -1;
  std::vector<std::string> command_line_;
};

}  // namespace qemu_kit
