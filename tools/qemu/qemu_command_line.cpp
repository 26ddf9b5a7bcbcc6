#include "tools/qemu/qemu_command_line.h"

namespace qemu_kit {

std::string QemuValue(const std::string& value) {
  std::string escaped;
  for (char c : value) {
    escaped += c;
    if (c == ',') escaped += ',';
  }
  return escaped;
}

namespace {

constexpr char kUsbStickNode[] = "usbstick0-disk";

}  // namespace

std::string UsbStickDevice() {
  return std::string("usb-storage,bus=xhci0.0,port=1,drive=") + kUsbStickNode + ",id=" + kUsbStickId + ",bootindex=2";
}

std::vector<std::string> QemuCommandLine(const CommandLineSettings& settings) {
  const FirmwareFiles& firmware = settings.firmware;
  std::vector<std::string> args = {settings.binary, "-name", "reboot-stress", "-machine",
                                   firmware.needs_smm ? "q35,smm=on" : "q35"};
  // KVM when it is ours to use; QEMU falls back to emulation if it still
  // fails to start (nested or restricted hosts).
  if (settings.kvm) args.insert(args.end(), {"-accel", "kvm"});
  if (settings.emulation_fallback || !settings.kvm) args.insert(args.end(), {"-accel", "tcg"});
  // -nodefaults: no network card (no PXE attempts), no video, no other disk;
  // the virtio disk is the firmware's only boot device.
  args.insert(args.end(), {"-m", "256", "-nodefaults", "-no-user-config", "-display", "none", "-net", "none"});
  args.insert(args.end(),
              {"-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + QemuValue(firmware.code), "-drive",
               "if=pflash,format=raw,unit=1," + std::string(settings.vars_snapshot ? "snapshot=on," : "") +
                   "file=" + QemuValue(settings.vars_copy)});
  if (firmware.needs_smm) {
    // Only SMM code may write the variable flash, as on a real platform.
    args.insert(args.end(), {"-global", "driver=cfi.pflash01,property=secure,value=on"});
  }
  // Read-only unless asked: nothing the guest does can change the image under test.
  if (!settings.image.empty()) {
    args.insert(args.end(), {"-drive",
                             std::string("if=none,id=disk0,format=raw,readonly=") +
                                 (settings.writable_image ? "off" : "on") + ",file=" + QemuValue(settings.image),
                             "-device", "virtio-blk-pci,drive=disk0,bootindex=1"});
  }
  if (!settings.usb_stick.empty()) {
    // -blockdev, not -drive: the block node outlives the device, so the
    // stick can be plugged back after it is unplugged.
    args.insert(
        args.end(),
        {"-device", "qemu-xhci,id=xhci0", "-blockdev",
         std::string("driver=file,node-name=") + kUsbStickNode + "-file,filename=" + QemuValue(settings.usb_stick),
         "-blockdev", std::string("driver=raw,node-name=") + kUsbStickNode + ",file=" + kUsbStickNode + "-file",
         "-device", UsbStickDevice()});
  }
  switch (settings.serial) {
    case SerialWiring::kTerminal: args.insert(args.end(), {"-serial", "mon:stdio"}); break;
    case SerialWiring::kStdout: args.insert(args.end(), {"-serial", "stdio"}); break;
    case SerialWiring::kDescriptor:
      args.insert(args.end(),
                  {"-chardev", "socket,id=serial0,fd=" + std::to_string(kSerialFd), "-serial", "chardev:serial0"});
      break;
    case SerialWiring::kTcpServer:
    case SerialWiring::kTelnetServer:
      args.insert(args.end(), {"-chardev",
                               "socket,id=serial0,host=" + QemuValue(settings.listen_host) +
                                   ",port=" + QemuValue(settings.listen_port) + ",server=on,wait=off" +
                                   (settings.serial == SerialWiring::kTelnetServer ? ",telnet=on" : ""),
                               "-serial", "chardev:serial0"});
      break;
  }
  if (settings.qmp) {
    args.insert(args.end(),
                {"-chardev", "socket,id=qmp0,fd=" + std::to_string(kQmpFd), "-mon", "chardev=qmp0,mode=control"});
  }
  return args;
}

}  // namespace qemu_kit
