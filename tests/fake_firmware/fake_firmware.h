// A scripted UEFI firmware for host tests: system table, boot and runtime
// services, console in and console out. Every call is recorded in order as
// data, so a scenario is checked by comparing one sequence with another.
#pragma once
#include <csetjmp>
#include <deque>
#include <map>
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

  // The image's loaded-image protocol: its load options (16-bit text, given
  // with its terminator unless `terminated` is false) and its file path.
  void SetLoadOptions(const std::u16string& options, bool terminated = true);
  void SetLoadOptionBytes(std::vector<UINT8> bytes);
  void SetImagePath(const std::u16string& path);  // one media file-path node
  void SetImageDevicePath(std::vector<UINT8> nodes);
  void RemoveLoadedImage() { loadedImageInstalled_ = false; }
  // No simple-file-system protocol on the image's device.
  void RemoveFileSystem() { fileSystemInstalled_ = false; }

  // The volume's files, by path from its root ("\EFI\BOOT\x"); names are
  // compared without case, as FAT does.
  void AddFile(const std::string& path, std::string bytes, bool readOnly = false);
  bool HasFile(const std::string& path) const;
  std::string FileBytes(const std::string& path) const;
  void SetFileBytes(const std::string& path, std::string bytes);
  // Every volume writes as a read-only medium does: opening for writing and
  // writing fail with EFI_WRITE_PROTECTED.
  bool readOnlyVolume = false;
  // Makes every `call` ("OpenVolume", "Open", "Read", "Write", "Flush",
  // "GetInfo", "SetPosition", "Close") on a file whose path ends with
  // `pathEnd` ("" any) return `status`, changing nothing.
  void FailFileCall(std::string call, EFI_STATUS status, std::string pathEnd = "");
  // Writes store only this many bytes, report them, and succeed (0: whole).
  UINTN shortWriteBytes = 0;
  // The power goes at the n-th Write from now (1 the next), after half its
  // bytes reached the file: the run ends there as at a reset. 0: never.
  int powerCutAtWrite = 0;
  // The system table's configuration table (none unless set): the entries
  // are the caller's, and must outlive the runs that read them.
  void SetConfigurationTable(const EFI_CONFIGURATION_TABLE* entries, UINTN count) {
    table_.ConfigurationTable = const_cast<EFI_CONFIGURATION_TABLE*>(entries);
    table_.NumberOfTableEntries = count;
  }
  // A device handle carrying `protocol` and, unless `path` is empty, a device
  // path of those bytes. LocateHandleBuffer lists the handles of a protocol
  // in the order added (reversed with reverseHandleOrder).
  EFI_HANDLE AddDevice(const EFI_GUID& protocol, std::vector<UINT8> path);
  void RemoveDevice(EFI_HANDLE handle);
  bool reverseHandleOrder = false;
  // LocateHandleBuffer for `protocol` returns `status`, listing nothing.
  void FailLocate(const EFI_GUID& protocol, EFI_STATUS status);
  // LocateHandleBuffer and the device-path HandleProtocol calls on device
  // handles, one line each ("LocateHandleBuffer <guid data1 hex>",
  // "HandleProtocol device-path"), kept apart from fileCalls().
  const std::vector<std::string>& deviceCalls() const { return deviceCalls_; }
  // What GetTime reports, and its status.
  EFI_TIME time = {2024, 3, 7, 9, 5, 33, 0, 0, 0, 0, 0};
  EFI_STATUS getTimeStatus = EFI_SUCCESS;
  // Every call of the loaded-image, file-system and file protocols and of
  // GetTime, one line each ("Open \EFI\BOOT\reboot-stress.jnl rw"), and
  // "ResetSystem" to place them before the reset; apart from calls(), which
  // keeps what the countdown alone does.
  const std::vector<std::string>& fileCalls() const { return fileCalls_; }
  void ClearCalls() {
    calls_.clear();
    fileCalls_.clear();
    deviceCalls_.clear();
  }
  // File handles opened and not closed in the current run.
  size_t OpenFiles() const;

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
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface);
  static EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID* protocol,
                                              VOID* searchKey, UINTN* count, EFI_HANDLE** buffer);
  static EFI_STATUS EFIAPI GetTime(EFI_TIME* time, EFI_TIME_CAPABILITIES* capabilities);
  static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self, EFI_FILE_PROTOCOL** root);
  static EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** handle, const CHAR16* name,
                                    UINT64 mode, UINT64 attributes);
  static EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL* self);
  static EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL* self, UINTN* size, VOID* buffer);
  static EFI_STATUS EFIAPI FileWrite(EFI_FILE_PROTOCOL* self, UINTN* size, const VOID* buffer);
  static EFI_STATUS EFIAPI FileGetPosition(EFI_FILE_PROTOCOL* self, UINT64* position);
  static EFI_STATUS EFIAPI FileSetPosition(EFI_FILE_PROTOCOL* self, UINT64 position);
  static EFI_STATUS EFIAPI FileGetInfo(EFI_FILE_PROTOCOL* self, const EFI_GUID* type, UINTN* size, VOID* buffer);
  static EFI_STATUS EFIAPI FileFlush(EFI_FILE_PROTOCOL* self);
  static EFI_STATUS EFIAPI FileForbidden(EFI_FILE_PROTOCOL* self);

  struct FakeFile {
    std::string bytes;
    bool readOnly = false;
  };
  struct FileHandle {
    EFI_FILE_PROTOCOL protocol;
    std::string path;  // upper case; "\\" for the root
    UINT64 position = 0;
    bool writable = false;
    bool open = true;
  };
  FileHandle* HandleOf(EFI_FILE_PROTOCOL* self, const char* call);
  bool FileCallFails(const std::string& call, const std::string& path, EFI_STATUS& status) const;
  void LogFile(std::string line) { fileCalls_.push_back(std::move(line)); }

  EFI_SYSTEM_TABLE table_{};
  EFI_BOOT_SERVICES bootServices_{};
  EFI_RUNTIME_SERVICES runtimeServices_{};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL conIn_{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL conOut_{};

  EFI_LOADED_IMAGE_PROTOCOL loadedImage_{};
  std::vector<UINT8> loadOptions_;
  std::vector<UINT8> imageDevicePath_;
  bool loadedImageInstalled_ = true;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL fileSystem_{};
  bool fileSystemInstalled_ = true;
  std::map<std::string, FakeFile> files_;
  std::vector<std::unique_ptr<FileHandle>> handles_;
  struct FileFailure {
    std::string call;
    EFI_STATUS status;
    std::string pathEnd;
  };
  std::vector<FileFailure> fileFailures_;
  std::vector<std::string> fileCalls_;

  struct FakeDevice {
    EFI_GUID protocol;
    std::vector<UINT8> path;
    std::unique_ptr<int> handle;  // its address is the handle
  };
  std::vector<FakeDevice> devices_;
  std::vector<std::pair<EFI_GUID, EFI_STATUS>> locateFailures_;
  std::vector<std::string> deviceCalls_;

  std::deque<ScriptedKeystroke> keystrokes_;
  std::vector<Block> blocks_;
  UINT64 blocksHandedOut_ = 0;
  std::vector<FirmwareCall> calls_;
  std::vector<std::string> faults_;
  bool inEntry_ = false;
  std::jmp_buf platformReset_;
};

}  // namespace fake_firmware
