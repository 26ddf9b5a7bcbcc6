// Boots a disk image in QEMU x86-64 on the OVMF firmware, with the serial
// console on pipes to the monitor, a private copy of the variable store and
// a QMP socket that reports platform resets.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace cycle_monitor {

struct QemuSetup {
  std::string binary = "qemu-system-x86_64";
  std::string image;
  std::string ovmf_code;  // empty: the first packaged pair found
  std::string ovmf_vars;
};

struct OvmfFiles {
  std::string code;
  std::string vars;
};

// The packaged firmware, or the given files; false and `error` when missing.
bool FindOvmf(const QemuSetup& setup, OvmfFiles& files, std::string& error);

// A value for QEMU's comma-separated options, commas doubled.
std::string QemuValue(const std::string& value);

// QEMU's command line. `vars_copy` is the writable variable store,
// `qmp_socket` the path of the QMP socket; `accelerator` kvm or tcg.
std::vector<std::string> QemuArguments(const std::string& binary, const std::string& image, const OvmfFiles& ovmf,
                                       const std::string& vars_copy, const std::string& qmp_socket,
                                       const std::string& accelerator);

class QemuMachine {
 public:
  QemuMachine() = default;
  QemuMachine(const QemuMachine&) = delete;
  QemuMachine& operator=(const QemuMachine&) = delete;
  ~QemuMachine() { Stop(); }

  // Checks the image, QEMU and the firmware, then starts the machine.
  // False and a one-line `error` on any setup failure.
  bool Start(const QemuSetup& setup, std::string& error);
  // Stops QEMU (if still running) and removes the work directory.
  void Stop();

  int console_read_fd() const { return console_read_fd_; }   // the guest's serial output
  int console_write_fd() const { return console_write_fd_; } // keys typed to the guest
  int stderr_fd() const { return stderr_read_fd_; }
  const std::string& qmp_socket() const { return qmp_socket_; }
  pid_t pid() const { return pid_; }
  void Forget() { pid_ = -1; }  // the process has been collected elsewhere

 private:
  pid_t pid_ = -1;
  int console_read_fd_ = -1;
  int console_write_fd_ = -1;
  int stderr_read_fd_ = -1;
  std::string work_dir_;
  std::string qmp_socket_;
};

}  // namespace cycle_monitor
