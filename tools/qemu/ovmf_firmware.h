// The UEFI firmware a disk image boots on: Debian's ovmf package, plain or
// with Secure Boot and the package's test keys enrolled, or a pair of files
// the user names.
#pragma once

#include <string>

namespace qemu_kit {

struct FirmwareChoice {
  bool secure_boot = false;
  std::string code;  // both empty: the packaged pair
  std::string vars;
};

struct FirmwareFiles {
  std::string code;           // read-only flash
  std::string vars_template;  // copied before use, never written
  bool needs_smm = false;     // the Secure Boot build keeps its variables behind SMM
};

// The readable pair for `choice`; false and a one-line `error` otherwise.
bool FindFirmware(const FirmwareChoice& choice, FirmwareFiles& files, std::string& error);

}  // namespace qemu_kit
