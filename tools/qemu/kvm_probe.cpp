/*
 * Tests KVM by booting the firmware once in a throwaway QEMU. KvmUsable only opens the device;
 * KvmRunsFirmware spawns QEMU with one pipe as its standard output and another as its standard
 * error, then polls both until one decides the result or the deadline passes. A QEMU that started
 * is stopped before the result is returned.
 */
#include "tools/qemu/kvm_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "tools/process/child_process.h"
#include "tools/qemu/qemu_command_line.h"

namespace qemu_kit {
namespace {

bool Pipe(int ends[2]) {
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  ends[1] = child_process::MoveAboveStandard(ends[1]);
  return ends[1] >= 0;
}

}  // namespace

bool KvmUsable() {
  const int kvm = open("/dev/kvm", O_RDWR | O_CLOEXEC);
  if (kvm < 0) return false;
  close(kvm);
  return true;
}

bool KvmRunsFirmware(const std::string& binary, const FirmwareFiles& firmware, double timeout) {
  int serial[2], errors[2];
  if (!Pipe(serial)) return false;
  if (!Pipe(errors)) {
    close(serial[0]);
    close(serial[1]);
    return false;
  }
  // The kit's own machine, without a disk: KVM or nothing, the firmware's
  // console on QEMU's standard output, its variables left as they are.
  CommandLineSettings line;
  line.binary = binary;
  line.firmware = firmware;
  line.vars_copy = firmware.vars_template;
  line.vars_snapshot = true;
  line.serial = SerialWiring::kStdout;
  line.kvm = true;
  // With a fallback, emulation could write to the console and pass for working KVM.
  line.emulation_fallback = false;
  const std::vector<std::string> argv = QemuCommandLine(line);
  child_process::SpawnOptions spawn;
  spawn.stdout_fd = serial[1];
  spawn.stderr_fd = errors[1];
  spawn.own_process_group = true;
  spawn.die_with_parent = true;
  pid_t pid = -1;
  std::string error;
  const bool started = child_process::Spawn(argv, spawn, pid, error);
  // Only QEMU may hold the write ends now: with a copy still open here, its exit would not show as
  // end of file on the pipes.
  close(serial[1]);
  close(errors[1]);
  bool works = false;
  if (started) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    std::string said;
    pollfd fds[2] = {{serial[0], POLLIN, 0}, {errors[0], POLLIN, 0}};
    for (bool open = true; open;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) <= 0) break;
      char buffer[512];
      // Set on hang-up too: when QEMU exits without console output, read returns 0 and the answer
      // stays false.
      if (fds[0].revents != 0) {
        // The firmware reached its console: KVM ran it that far.
        works = read(serial[0], buffer, sizeof buffer) > 0;
        break;
      }
      const ssize_t got = read(errors[0], buffer, sizeof buffer);
      if (got <= 0) break;  // QEMU ended
      // Kept whole, since one message can arrive split over two reads, as "KVM inter" and "nal
      // error".
      said.append(buffer, static_cast<std::size_t>(got));
      open =
          said.find("KVM internal error") == std::string::npos && said.find("emulation failure") == std::string::npos;
    }
    child_process::StopProcessGroup(pid, 1.0);
  }
  close(serial[0]);
  close(errors[0]);
  return works;
}

}  // namespace qemu_kit
