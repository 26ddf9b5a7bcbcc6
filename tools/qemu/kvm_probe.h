// Whether KVM really runs the firmware here. /dev/kvm may open and still
// fail at the first instruction it cannot emulate (nested or restricted
// hosts): QEMU then stops the guest with "KVM internal error" and waits
// forever, which a run would take for a hang.
#pragma once

#include <string>

#include "tools/qemu/ovmf_firmware.h"

namespace qemu_kit {

// True when /dev/kvm can be opened for use.
bool KvmUsable();

// Starts `binary` on `firmware` under KVM, without a disk, until the
// firmware writes to its serial port (KVM works) or QEMU reports a KVM
// error, ends, or `timeout` seconds pass (it does not). The variable store
// is used as a snapshot: the template is never written.
bool KvmRunsFirmware(const std::string& binary, const FirmwareFiles& firmware, double timeout = 15);

}  // namespace qemu_kit
