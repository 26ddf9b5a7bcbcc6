/*
 * Checks what a virtual machine needs, prepares a temporary work directory and spawns QEMU with
 * its serial console and error output on pipes. QemuMachine::Start checks the image, the program
 * and the firmware before it creates anything, so those failures need no cleanup; once the work
 * directory exists, a failure goes through Stop. Stop is also the normal end, and it resets the
 * process id, the descriptors and the directory name so that the destructor can run it again
 * without effect.
 */
#include "qemu.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "process.h"

namespace cycle_monitor {
namespace {

// Tries a one-byte read, which finds more than a permission check does: a directory opens
// read-only but fails at the read, and an empty file yields 0 bytes. `why` is set only on failure.
bool Readable(const std::string& path, std::string& why) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  char byte;
  const ssize_t got = read(fd, &byte, 1);
  // close may change errno, so the read's error is kept first.
  const int saved = errno;
  close(fd);
  if (got < 0) {
    why = std::strerror(saved);
    return false;
  }
  if (got == 0) {
    why = "it is empty";
    return false;
  }
  return true;
}

// Setting -1 makes a second call on the same descriptor do nothing; the number may belong to
// another file by then.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

bool FindOvmf(const QemuSetup& setup, OvmfFiles& files, std::string& error) {
  // One path alone is refused rather than completed with a packaged file, which might not match
  // it.
  if (!setup.ovmf_code.empty() || !setup.ovmf_vars.empty()) {
    if (setup.ovmf_code.empty() || setup.ovmf_vars.empty()) {
      error = "give both --ovmf-code and --ovmf-vars";
      return false;
    }
    files = {setup.ovmf_code, setup.ovmf_vars};
  } else {
    // Code and variable store come in matching pairs (4 MiB or 2 MiB flash).
    const OvmfFiles pairs[] = {{"/usr/share/OVMF/OVMF_CODE_4M.fd", "/usr/share/OVMF/OVMF_VARS_4M.fd"},
                               {"/usr/share/OVMF/OVMF_CODE.fd", "/usr/share/OVMF/OVMF_VARS.fd"}};
    // An empty code path means "no pair found" below, so a value left by the caller must not
    // survive.
    files = {};
    for (const OvmfFiles& pair : pairs) {
      if (access(pair.code.c_str(), R_OK) == 0 && access(pair.vars.c_str(), R_OK) == 0) {
        files = pair;
        break;
      }
    }
    if (files.code.empty()) {
      error = "the OVMF firmware is not installed (install the ovmf package, or give --ovmf-code and --ovmf-vars)";
      return false;
    }
  }
  // Paths given by the caller are first looked at here, and packaged ones get the stricter read
  // test after access. `files` is already filled when this fails.
  std::string why;
  for (const std::string& path : {files.code, files.vars}) {
    if (!Readable(path, why)) {
      error = "cannot read the firmware file " + path + ": " + why;
      return false;
    }
  }
  return true;
}

// QEMU's option syntax separates options with commas; a comma inside a
// value is written twice, so no path can add options of its own.
std::string QemuValue(const std::string& value) {
  // "/tmp/a,b.img" becomes "/tmp/a,,b.img", which QEMU reads back as one path.
  std::string escaped;
  for (char c : value) {
    escaped += c;
    if (c == ',') escaped += ',';
  }
  return escaped;
}

std::vector<std::string> QemuArguments(const std::string& binary, const std::string& image, const OvmfFiles& ovmf,
                                       const std::string& vars_copy, const std::string& qmp_socket,
                                       const std::string& accelerator) {
  // With -nodefaults the guest gets only the devices listed here. The serial port uses QEMU's own
  // standard input and output, which Start connects to pipes. wait=off lets the guest boot before
  // anyone connects to the QMP socket. Flash unit 0 holds the code and unit 1 the variables.
  return {binary,
          "-machine", "q35",
          "-accel", accelerator,
          "-m", "256",
          "-nodefaults",
          "-display", "none",
          "-monitor", "none",
          "-serial", "stdio",
          "-net", "none",
          "-qmp", "unix:" + QemuValue(qmp_socket) + ",server=on,wait=off",
          "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + QemuValue(ovmf.code),
          "-drive", "if=pflash,format=raw,unit=1,file=" + QemuValue(vars_copy),
          // Read-only: the cycle must not change the image under test.
          "-drive", "if=none,id=disk0,format=raw,readonly=on,file=" + QemuValue(image),
          "-device", "virtio-blk-pci,drive=disk0,bootindex=1"};
}

// Call it on a machine that is not running: the fields are overwritten without releasing what they
// held.
bool QemuMachine::Start(const QemuSetup& setup, std::string& error) {
  std::string why;
  if (!Readable(setup.image, why)) {
    error = "cannot read the disk image " + setup.image + ": " + why;
    return false;
  }
  const std::string binary = FindProgram(setup.binary);
  if (binary.empty()) {
    error = "QEMU is not installed (" + setup.binary + " not found; install the qemu-system-x86 package)";
    return false;
  }
  OvmfFiles ovmf;
  if (!FindOvmf(setup, ovmf, error)) return false;

  std::error_code temp_error;
  std::string work_template = (std::filesystem::temp_directory_path(temp_error) / "cycle-monitor.XXXXXX").string();
  if (temp_error || !mkdtemp(work_template.data())) {
    error = std::string("cannot create a work directory: ") + std::strerror(errno);
    return false;
  }
  // mkdtemp has replaced the XXXXXX in place. From here on Stop has a directory to remove, so
  // failures below must call it.
  work_dir_ = work_template;
  // The firmware writes its variables: give it a private copy, never the packaged file.
  const std::string vars_copy = work_dir_ + "/OVMF_VARS.fd";
  std::error_code code;
  std::filesystem::copy_file(ovmf.vars, vars_copy, code);
  if (code) {
    error = "cannot copy the firmware variable store: " + code.message();
    Stop();
    return false;
  }
  // copy_file carries over the source's permissions, and a read-only store would keep QEMU from
  // writing to it.
  std::filesystem::permissions(vars_copy, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               code);
  qmp_socket_ = work_dir_ + "/qmp.sock";

  // Hardware acceleration when this machine offers it, emulation otherwise.
  const int kvm = open("/dev/kvm", O_RDWR | O_CLOEXEC);
  const std::string accelerator = kvm >= 0 ? "kvm" : "tcg";
  if (kvm >= 0) close(kvm);

  int to_guest[2], from_guest[2], errors[2];
  if (pipe2(to_guest, O_CLOEXEC) != 0 || pipe2(from_guest, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0) {
    error = std::string("cannot create pipes: ") + std::strerror(errno);
    Stop();
    return false;
  }
  SpawnOptions options;
  options.stdin_fd = to_guest[0];
  options.stdout_fd = from_guest[1];
  options.stderr_fd = errors[1];
  options.own_process_group = true;
  const bool started = Spawn(QemuArguments(binary, setup.image, ovmf, vars_copy, qmp_socket_, accelerator), options,
                             pid_, error);
  // These ends belong to the child. If the monitor kept the write ends, reading the console would
  // never reach end of file after QEMU exits.
  close(to_guest[0]);
  close(from_guest[1]);
  close(errors[1]);
  // Stored before `started` is looked at, so that Stop closes them after a failed spawn too.
  console_write_fd_ = to_guest[1];
  console_read_fd_ = from_guest[0];
  stderr_read_fd_ = errors[0];
  // Drained now and then by the monitor; never allowed to block it.
  fcntl(stderr_read_fd_, F_SETFL, fcntl(stderr_read_fd_, F_GETFL) | O_NONBLOCK);
  if (!started) {
    pid_ = -1;
    Stop();
    return false;
  }
  return true;
}

void QemuMachine::Stop() {
  // After Forget the id is -1 and nothing is signalled, since the system may have given the old
  // number to another process.
  if (pid_ > 0) StopProcess(pid_, 5.0);
  pid_ = -1;
  CloseFd(console_read_fd_);
  CloseFd(console_write_fd_);
  CloseFd(stderr_read_fd_);
  // Removed after the process is stopped, because QEMU uses the variable store and the socket in
  // it. A failure to remove is ignored.
  if (!work_dir_.empty()) {
    std::error_code code;
    std::filesystem::remove_all(work_dir_, code);
    work_dir_.clear();
  }
}

}  // namespace cycle_monitor
