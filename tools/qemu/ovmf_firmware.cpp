/*
 * Chooses the firmware code and the variable store template that QEMU boots on. FindFirmware takes
 * the two paths the caller names, or else has FindPackagedPair search a table of file names for
 * plain or Secure Boot firmware. Either way both files then go through the same readability check,
 * so success means a complete pair.
 */
#include "tools/qemu/ovmf_firmware.h"

#include <unistd.h>

#include "tools/command_line/readable_file.h"

namespace qemu_kit {
namespace {

constexpr const char* kOvmfDirectory = "/usr/share/OVMF/";

struct Pair {
  const char* code;
  const char* vars;
};
// Code and variable store come in matching pairs (4 MiB or 2 MiB flash); the
// Secure Boot store has the package's test keys (PK, KEK, db) enrolled.
constexpr Pair kPlainPairs[] = {{"OVMF_CODE_4M.fd", "OVMF_VARS_4M.fd"}, {"OVMF_CODE.fd", "OVMF_VARS.fd"}};
constexpr Pair kSecureBootPairs[] = {{"OVMF_CODE_4M.snakeoil.fd", "OVMF_VARS_4M.snakeoil.fd"}};

template <std::size_t N>
bool FindPackagedPair(const Pair (&pairs)[N], FirmwareFiles& files) {
  for (const Pair& pair : pairs) {
    const std::string code = std::string(kOvmfDirectory) + pair.code;
    const std::string vars = std::string(kOvmfDirectory) + pair.vars;
    if (access(code.c_str(), R_OK) == 0 && access(vars.c_str(), R_OK) == 0) {
      files.code = code;
      files.vars_template = vars;
      return true;
    }
  }
  return false;
}

}  // namespace

bool FindFirmware(const FirmwareChoice& choice, FirmwareFiles& files, std::string& error) {
  files = {};
  // Follows the choice even for files the caller names, whose contents are not examined here.
  files.needs_smm = choice.secure_boot;
  if (!choice.code.empty() || !choice.vars.empty()) {
    if (choice.code.empty() || choice.vars.empty()) {
      error = "give both --ovmf-code and --ovmf-vars";
      return false;
    }
    files.code = choice.code;
    files.vars_template = choice.vars;
  } else if (!(choice.secure_boot ? FindPackagedPair(kSecureBootPairs, files) : FindPackagedPair(kPlainPairs, files))) {
    error = std::string("the ") + (choice.secure_boot ? "Secure Boot " : "") +
            "OVMF firmware is not installed (install the ovmf package, or give --ovmf-code and --ovmf-vars)";
    return false;
  }
  std::string why;
  for (const std::string& path : {files.code, files.vars_template}) {
    if (!command_line::ReadableFile(path, why)) {
      error = "cannot read the firmware file " + path + ": " + why;
      return false;
    }
  }
  return true;
}

}  // namespace qemu_kit
