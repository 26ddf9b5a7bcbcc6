// QEMU's command line for booting a disk image on UEFI firmware, or for the
// firmware alone (the KVM probe). This is the one place in the project that
// writes one.
#pragma once

#include <string>
#include <vector>

#include "tools/qemu/ovmf_firmware.h"

namespace qemu_kit {

// How the guest's serial port is wired: where its console goes.
enum class SerialWiring {
  kTerminal,      // this terminal, multiplexed with QEMU's monitor (Ctrl-A X quits)
  kDescriptor,    // a connected socket that QEMU gets as descriptor kSerialFd
  kTcpServer,     // QEMU serves it as raw TCP on listen_host:listen_port
  kTelnetServer,  // the same with telnet negotiation
  kStdout,        // QEMU's standard output, nothing else on it
};

// The descriptors QEMU is handed for the serial console and for QMP.
inline constexpr int kSerialFd = 3;
inline constexpr int kQmpFd = 4;

struct CommandLineSettings {
  std::string binary;
  std::string image;            // none: a machine without a disk
  bool writable_image = false;  // else the disk is read-only to the guest
  FirmwareFiles firmware;
  std::string vars_copy;       // the writable variable store
  bool vars_snapshot = false;  // the guest's writes to it go to a temporary snapshot, not to the file
  SerialWiring serial = SerialWiring::kDescriptor;
  std::string listen_host;
  std::string listen_port;
  bool qmp = false;                // QMP on descriptor kQmpFd
  bool kvm = false;                // try KVM first
  bool emulation_fallback = true;  // then emulation; without it, KVM or nothing
  // A raw image as a USB stick on an xHCI controller, or none. The stick is
  // the device kUsbStickId, so QMP can unplug it (device_del kUsbStickId)
  // and plug it back (device_add UsbStickDevice()).
  std::string usb_stick;
};

inline constexpr char kUsbStickId[] = "usbstick0";
// The stick's device: always on the same port, so it comes back with the
// same device path, and with a boot index after the disk's, so the firmware
// connects its mass storage (block I/O) while booting.
std::string UsbStickDevice();

std::vector<std::string> QemuCommandLine(const CommandLineSettings& settings);

// A value for QEMU's comma-separated options, commas doubled, so that no
// path can add options of its own.
std::string QemuValue(const std::string& value);

}  // namespace qemu_kit
