// A scripted UEFI firmware for host tests: system table, boot and runtime
// services, console in and console out. Every call is recorded in order as
// data, so a scenario is checked by comparing one sequence with another.
#pragma once
#include <csetjmp>
#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "firmware/uefi.h"

namespace fake_firmware {

enum class CallKind { Print, Stall, Read, Allocate, Free, Reset };

struct FirmwareCall {
  CallKind kind;
  std::u16string text;                               // Print: the text shown
  UINT64 value = 0;                                  // Stall: microseconds; Allocate: bytes; Free: block number
  EFI_MEMORY_TYPE poolType = EfiReservedMemoryType;  // Allocate
  EFI_RESET_TYPE resetType = EfiResetCold;           // Reset
  EFI_STATUS resetStatus = EFI_SUCCESS;              // Reset
  UINTN resetDataSize = 0;                           // Reset
  const VOID* resetData = nullptr;                   // Reset

  bool operator==(const FirmwareCall&) const = default;
};

FirmwareCall Print(std::u16string text);
FirmwareCall Stall(UINT64 microseconds);
FirmwareCall Read();
FirmwareCall Allocate(UINT64 bytes, EFI_MEMORY_TYPE poolType = EfiBootServicesData);
// `block` numbers the buffers handed out from 1; 0 is a pointer never handed out.
FirmwareCall Free(UINT64 block);
FirmwareCall Reset(EFI_RESET_TYPE type, EFI_STATUS status, UINTN dataSize, const VOID* data);

void PrintTo(const FirmwareCall& call, std::ostream* out);

// One ReadKeyStroke result: the status returned and the key written.
struct ScriptedKeystroke {
  EFI_STATUS status;
  EFI_INPUT_KEY key;
};

// How a run of the entry point ended. A real ResetSystem never returns; the
// fake's, unless told to return, jumps back here, and the run ends unreturned.
struct EntryOutcome {
  bool returned;
  EFI_STATUS status;
};

class FakeFirmware {
 public:
  // One fake at a time: the firmware functions find it through a static.
  FakeFirmware();
  ~FakeFirmware();
  FakeFirmware(const FakeFirmware&) = delete;
  FakeFirmware& operator=(const FakeFirmware&) = delete;

  // The handle the fake starts images with.
  static EFI_HANDLE ImageHandle();

  // Results of the successive ReadKeyStroke calls; once spent, EFI_NOT_READY
  // with the key left untouched.
  void ScriptKeystrokes(std::vector<ScriptedKeystroke> keystrokes);
  // Failure switches: the status every call of that service returns. A failing
  // AllocatePool leaves a poisoned pointer behind that must never be used.
  EFI_STATUS allocateStatus = EFI_SUCCESS;
  EFI_STATUS freeStatus = EFI_SUCCESS;
  EFI_STATUS outputStatus = EFI_SUCCESS;
  EFI_STATUS stallStatus = EFI_SUCCESS;
  bool resetReturns = false;
  void RemoveConsole() { table_.ConOut = nullptr; }

  // Sets the saved firmware references to this fake, as the entry point would.
  void InstallReferences();
  // Calls `entry` as the firmware starts an image.
  EntryOutcome RunEntry(EFI_IMAGE_ENTRY_POINT entry);

  EFI_SYSTEM_TABLE* table() { return &table_; }
  const std::vector<FirmwareCall>& calls() const { return calls_; }
  // Misuses of the firmware seen so far (wrong `This`, a call before the
  // references were saved, an unterminated text, ...), one line each.
  const std::vector<std::string>& faults() const { return faults_; }
  // Pool buffers handed out and not yet released.
  size_t LiveBlocks() const { return blocks_.size(); }

 private:
  struct Block {
    std::unique_ptr<UINT8[]> bytes;
    UINTN size;
    UINT64 number;
  };

  static FakeFirmware& Active(const char* service);
  void Record(FirmwareCall call) { calls_.push_back(std::move(call)); }
  void Fault(std::string message) { faults_.push_back(std::move(message)); }
  void CheckReferences(const char* service);

  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE poolType, UINTN size, VOID** buffer);
  static EFI_STATUS EFIAPI FreePool(VOID* buffer);
  static EFI_STATUS EFIAPI StallService(UINTN microseconds);
  static VOID EFIAPI ResetSystem(EFI_RESET_TYPE type, EFI_STATUS status, UINTN dataSize, VOID* data);
  static EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* self, EFI_INPUT_KEY* key);
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, CHAR16* text);

  EFI_SYSTEM_TABLE table_{};
  EFI_BOOT_SERVICES bootServices_{};
  EFI_RUNTIME_SERVICES runtimeServices_{};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL conIn_{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL conOut_{};

  std::deque<ScriptedKeystroke> keystrokes_;
  std::vector<Block> blocks_;
  UINT64 blocksHandedOut_ = 0;
  std::vector<FirmwareCall> calls_;
  std::vector<std::string> faults_;
  bool inEntry_ = false;
  std::jmp_buf platformReset_;
};

}  // namespace fake_firmware
