/*
 * Stands in for UEFI firmware on the host: it fills a system table with function pointers, and
 * each service behind them finds the one active object, checks the saved references and acts on
 * its in-memory state. Calls are recorded or logged and misuse is reported as a fault, while tests
 * script keystrokes, files, devices and failures beforehand. RunEntry runs an image's entry point
 * as one boot, and a reset or power cut leaves it by longjmp. Files outlast a boot, so a second
 * run sees what the first wrote.
 */
#include "tests/fake_firmware/fake_firmware.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "firmware/firmware_references.h"

namespace fake_firmware {
namespace {

// The services are plain function pointers, some without any self argument, so they reach their
// object through this pointer. That is why just one object may exist at a time.
FakeFirmware* activeFirmware = nullptr;

// Left behind by a failing AllocatePool: using it would be a fault.
VOID* const kPoisonedPointer = reinterpret_cast<VOID*>(0xDEADBEEF0BADF00DULL);

// The handle of the device the image was loaded from.
EFI_HANDLE DeviceHandle() {
  // Only the address matters: it is unique and non-null for the whole process.
  static int deviceToken;
  return &deviceToken;
}

// Comparing bytes is sound because a GUID's fields leave no padding. A null pointer equals no
// GUID.
bool SameGuid(const EFI_GUID* a, const EFI_GUID& b) { return a != nullptr && std::memcmp(a, &b, sizeof b) == 0; }

// Used for the keys of the file map, which makes lookups ignore case. The cast to unsigned char is
// needed because toupper is undefined for negative values.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// 16-bit text as the fake keeps paths: ASCII, anything else as '?'.
std::string Narrow(const CHAR16* text) {
  // A null pointer gives an empty string, which FileOpen then refuses as not absolute.
  std::string narrow;
  for (; text != nullptr && *text != 0; ++text) narrow.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  return narrow;
}

std::vector<UINT8> FilePathNode(const std::u16string& path) {
  std::vector<UINT8> nodes;
  // The length covers the node header, the text and its terminator. A path of 21 characters needs
  // 4 + 22 * 2 = 48 bytes, stored low byte first as 0x30, 0x00.
  const UINTN length = SIZE_OF_FILEPATH_DEVICE_PATH + (path.size() + 1) * sizeof(CHAR16);
  nodes.insert(nodes.end(), {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, static_cast<UINT8>(length & 0xFF),
                             static_cast<UINT8>(length >> 8)});
  for (char16_t unit : path)
    nodes.insert(nodes.end(), {static_cast<UINT8>(unit & 0xFF), static_cast<UINT8>(unit >> 8)});
  // The first two zeros end the string; the other four bytes are the end node, with its own length
  // of 4, that stops a walk over the path.
  nodes.insert(nodes.end(), {0, 0, END_DEVICE_PATH_TYPE, 0xFF, 4, 0});
  return nodes;
}

const char* KindName(CallKind kind) {
  switch (kind) {
    case CallKind::Print: return "Print";
    case CallKind::Stall: return "Stall";
    case CallKind::Read: return "Read";
    case CallKind::Allocate: return "Allocate";
    case CallKind::Free: return "Free";
    case CallKind::Reset: return "Reset";
  }
  return "?";
}

}  // namespace

// These helpers build the same values the services record, so an expected sequence of calls can be
// written out and compared. Fields left out keep their defaults.
FirmwareCall Print(std::u16string text) { return {.kind = CallKind::Print, .text = std::move(text)}; }
FirmwareCall Stall(UINT64 microseconds) { return {.kind = CallKind::Stall, .value = microseconds}; }
FirmwareCall Read() { return {.kind = CallKind::Read}; }
FirmwareCall Allocate(UINT64 bytes, EFI_MEMORY_TYPE poolType) {
  return {.kind = CallKind::Allocate, .value = bytes, .poolType = poolType};
}
// The block is named by its allocation number, not its address, so a test can state it before the
// run.
FirmwareCall Free(UINT64 block) { return {.kind = CallKind::Free, .value = block}; }
FirmwareCall Reset(EFI_RESET_TYPE type, EFI_STATUS status, UINTN dataSize, const VOID* data) {
  return {
      .kind = CallKind::Reset, .resetType = type, .resetStatus = status, .resetDataSize = dataSize, .resetData = data};
}

// Has the form GoogleTest looks for when it prints a value in a failed assertion.
void PrintTo(const FirmwareCall& call, std::ostream* out) {
  *out << '{' << KindName(call.kind);
  switch (call.kind) {
    case CallKind::Print:
      *out << ", u\"";
      for (char16_t unit : call.text) {
        if (unit == u'\r') {
          *out << "\\r";
        } else if (unit == u'\n') {
          *out << "\\n";
        } else if (unit >= 0x20 && unit < 0x7F) {
          *out << static_cast<char>(unit);
        } else {
          // The escape takes six characters and a terminator, as a 16-bit unit has at most four
          // hex digits.
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(unit));
          *out << escaped;
        }
      }
      *out << "\" (" << call.text.size() << " characters)";
      break;
    case CallKind::Stall:
    case CallKind::Free: *out << ", " << call.value; break;
    case CallKind::Allocate: *out << ", type " << call.poolType << ", " << call.value << " bytes"; break;
    case CallKind::Reset:
      *out << ", type " << call.resetType << ", status 0x" << std::hex << call.resetStatus << std::dec << ", size "
           << call.resetDataSize << ", data " << call.resetData;
      break;
    case CallKind::Read: break;
  }
  *out << '}';
}

// Like the device handle, a token compared by address; both RunEntry and HandleProtocol depend on
// getting the same one.
EFI_HANDLE FakeFirmware::ImageHandle() {
  static int imageToken;
  return &imageToken;
}

FakeFirmware::FakeFirmware() {
  // Aborts rather than faults, because a second object would take over the services of the first
  // without notice.
  if (activeFirmware != nullptr) {
    std::fprintf(stderr, "FakeFirmware: only one may be active at a time\n");
    std::abort();
  }
  activeFirmware = this;

  bootServices_.AllocatePool = &AllocatePool;
  bootServices_.FreePool = &FreePool;
  bootServices_.Stall = &StallService;
  runtimeServices_.ResetSystem = &ResetSystem;
  conIn_.ReadKeyStroke = &ReadKeyStroke;
  conOut_.OutputString = &OutputString;
  bootServices_.HandleProtocol = &HandleProtocol;
  bootServices_.LocateHandleBuffer = &LocateHandleBuffer;
  runtimeServices_.GetTime = &GetTime;
  fileSystem_.Revision = 0x00010000;
  fileSystem_.OpenVolume = &OpenVolume;
  loadedImage_.Revision = 0x1000;
  loadedImage_.SystemTable = &table_;
  loadedImage_.DeviceHandle = DeviceHandle();
  // A default that a test may replace before it runs the entry point.
  SetImagePath(u"\\EFI\\BOOT\\BOOTX64.EFI");
  table_.ConIn = &conIn_;
  table_.ConOut = &conOut_;
  // Shares the console's instance, so text sent to either is checked and recorded the same way.
  table_.StdErr = &conOut_;
  table_.BootServices = &bootServices_;
  table_.RuntimeServices = &runtimeServices_;
}

FakeFirmware::~FakeFirmware() {
  // No test may leave the references pointing at a dead table.
  if (SavedSystemTable == &table_) {
    SavedImageHandle = nullptr;
    SavedSystemTable = nullptr;
    SavedBootServices = nullptr;
    SavedRuntimeServices = nullptr;
  }
  activeFirmware = nullptr;
}

void FakeFirmware::ScriptKeystrokes(std::vector<ScriptedKeystroke> keystrokes) {
  // Replaces whatever is left of an earlier script; keystrokes are not added to it.
  keystrokes_.assign(keystrokes.begin(), keystrokes.end());
}

// For tests that call code directly instead of through RunEntry. Without it the first service call
// faults, because CheckReferences compares all four saved values.
void FakeFirmware::InstallReferences() {
  SavedImageHandle = ImageHandle();
  SavedSystemTable = &table_;
  SavedBootServices = &bootServices_;
  SavedRuntimeServices = &runtimeServices_;
}

// Runs the entry point once and tells whether it returned or the platform went away. The entry
// point has to save the references itself before it calls a service. Only the file handles are
// dropped beforehand; files, pool blocks and unread keystrokes carry over.
EntryOutcome FakeFirmware::RunEntry(EFI_IMAGE_ENTRY_POINT entry) {
  // Stale references from an earlier run must not pass for saved ones.
  SavedImageHandle = nullptr;
  SavedSystemTable = nullptr;
  SavedBootServices = nullptr;
  SavedRuntimeServices = nullptr;

  // A new boot: the handles of the last one are gone with it.
  handles_.clear();
  inEntry_ = true;
  // Returns 0 when first called and nonzero when ResetSystem or a power cut jumps back here. The
  // status reported then is a filler, since the entry point gave none.
  if (setjmp(platformReset_) != 0) {
    inEntry_ = false;
    return {.returned = false, .status = EFI_SUCCESS};
  }
  const EFI_STATUS status = entry(ImageHandle(), &table_);
  inEntry_ = false;
  return {.returned = true, .status = status};
}

// Every service passes through here first. With no active object there is nothing to record a
// fault in, so it aborts.
FakeFirmware& FakeFirmware::Active(const char* service) {
  if (activeFirmware == nullptr) {
    std::fprintf(stderr, "FakeFirmware: %s called with no fake firmware active\n", service);
    std::abort();
  }
  activeFirmware->CheckReferences(service);
  return *activeFirmware;
}

// Compares the saved values with this object's own tables, so references left from another object
// are caught as well. The fault does not stop the call, which goes on as usual.
void FakeFirmware::CheckReferences(const char* service) {
  if (SavedImageHandle != ImageHandle() || SavedSystemTable != &table_ || SavedBootServices != &bootServices_ ||
      SavedRuntimeServices != &runtimeServices_) {
    Fault(std::string(service) + " called before the firmware references were saved");
  }
}

EFI_STATUS EFIAPI FakeFirmware::AllocatePool(EFI_MEMORY_TYPE poolType, UINTN size, VOID** buffer) {
  FakeFirmware& firmware = Active("AllocatePool");
  // Recorded before the checks, so that a failed request also shows in the sequence.
  firmware.Record(fake_firmware::Allocate(size, poolType));
  if (buffer == nullptr) {
    firmware.Fault("AllocatePool given no place for the buffer");
    return EFI_INVALID_PARAMETER;
  }
  // A test sets this status to make allocation fail. No block is created and no number is used up.
  if (EFI_ERROR(firmware.allocateStatus)) {
    *buffer = kPoisonedPointer;
    return firmware.allocateStatus;
  }
  // Exactly `size` bytes, so the sanitizer sees any access past them.
  Block block{std::make_unique<UINT8[]>(size), size, ++firmware.blocksHandedOut_};
  *buffer = block.bytes.get();
  // Moving the block leaves its bytes where they are, so the address just handed out stays valid.
  firmware.blocks_.push_back(std::move(block));
  return firmware.allocateStatus;
}

EFI_STATUS EFIAPI FakeFirmware::FreePool(VOID* buffer) {
  FakeFirmware& firmware = Active("FreePool");
  // Matches the exact start of a live block. A pointer into its middle, a null pointer or a block
  // already freed does not match.
  for (auto it = firmware.blocks_.begin(); it != firmware.blocks_.end(); ++it) {
    if (it->bytes.get() == buffer) {
      firmware.Record(fake_firmware::Free(it->number));
      // Really releases the host memory, so a sanitizer can see a later use. The block is gone
      // even when freeStatus is set to an error.
      firmware.blocks_.erase(it);
      return firmware.freeStatus;
    }
  }
  // Block numbers start at 1, so 0 marks a free of something that is not a live block.
  firmware.Record(fake_firmware::Free(0));
  return EFI_INVALID_PARAMETER;
}

// Returns at once: the delay is only recorded, so long countdowns cost a test no time.
EFI_STATUS EFIAPI FakeFirmware::StallService(UINTN microseconds) {
  FakeFirmware& firmware = Active("Stall");
  firmware.Record(fake_firmware::Stall(microseconds));
  return firmware.stallStatus;
}

VOID EFIAPI FakeFirmware::ResetSystem(EFI_RESET_TYPE type, EFI_STATUS status, UINTN dataSize, VOID* data) {
  FakeFirmware& firmware = Active("ResetSystem");
  firmware.Record(fake_firmware::Reset(type, status, dataSize, data));
  firmware.LogFile("ResetSystem");
  // Lets a test see what the caller does when a reset comes back.
  if (firmware.resetReturns) return;
  // The jump target is valid only while RunEntry is still on the stack; jumping after it returned
  // would be undefined behaviour.
  if (!firmware.inEntry_) {
    firmware.Fault("ResetSystem called outside RunEntry, where it cannot stop the caller");
    return;
  }
  // The platform is gone: nothing of the caller runs after this. Every frame
  // jumped over is plain data, with nothing to destroy.
  std::longjmp(firmware.platformReset_, 1);
}

EFI_STATUS EFIAPI FakeFirmware::ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* self, EFI_INPUT_KEY* key) {
  FakeFirmware& firmware = Active("ReadKeyStroke");
  firmware.Record(fake_firmware::Read());
  if (self != &firmware.conIn_) firmware.Fault("ReadKeyStroke called on another protocol instance");
  if (key == nullptr) {
    firmware.Fault("ReadKeyStroke given no key");
    return EFI_INVALID_PARAMETER;
  }
  // An empty script acts like a keyboard with no key waiting, so a polling caller can go on
  // indefinitely.
  if (firmware.keystrokes_.empty()) return EFI_NOT_READY;
  const ScriptedKeystroke next = firmware.keystrokes_.front();
  firmware.keystrokes_.pop_front();
  *key = next.key;
  // The status comes from the script too, so a test can place an error or a not-ready answer
  // between two keys.
  return next.status;
}

EFI_STATUS EFIAPI FakeFirmware::OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, CHAR16* text) {
  FakeFirmware& firmware = Active("OutputString");
  if (self != &firmware.conOut_) firmware.Fault("OutputString called on another protocol instance");
  // The text must be a terminated string inside one pool buffer: read no
  // further than that buffer's end.
  const UINT8* start = reinterpret_cast<const UINT8*>(text);
  for (const Block& block : firmware.blocks_) {
    const UINT8* begin = block.bytes.get();
    // Skips blocks that do not contain the start of the text. The text may begin partway into a
    // block.
    if (start < begin || start >= begin + block.size) continue;
    // Counts whole characters to the block's end: from byte 4 of a 10-byte block, (10 - 4) / 2 =
    // 3. An odd last byte is dropped.
    const UINTN units = (begin + block.size - start) / sizeof(CHAR16);
    std::u16string shown;
    for (UINTN i = 0; i < units && text[i] != 0; ++i) shown.push_back(text[i]);
    // The loop stops early at a terminator, so reaching the full count means there was none: of 3
    // units, "ab" and its zero show 2, while "abc" shows 3 and faults.
    if (shown.size() == units) firmware.Fault("OutputString text not terminated within its buffer");
    firmware.Record(fake_firmware::Print(std::move(shown)));
    return firmware.outputStatus;
  }
  firmware.Fault("OutputString text outside every pool buffer");
  // A placeholder keeps the call's place in the sequence without reading memory whose extent is
  // unknown. A string literal ends up here as well.
  firmware.Record(fake_firmware::Print(u"<not a pool buffer>"));
  return firmware.outputStatus;
}

// Writes each unit low byte first. Leaving out the terminator lets a test check that a reader goes
// by the size and not by a closing zero.
void FakeFirmware::SetLoadOptions(const std::u16string& options, bool terminated) {
  std::vector<UINT8> bytes;
  for (char16_t unit : options)
    bytes.insert(bytes.end(), {static_cast<UINT8>(unit & 0xFF), static_cast<UINT8>(unit >> 8)});
  if (terminated) bytes.insert(bytes.end(), {0, 0});
  SetLoadOptionBytes(std::move(bytes));
}

void FakeFirmware::SetLoadOptionBytes(std::vector<UINT8> bytes) {
  // Stored before the address is taken, because the loaded image keeps a raw pointer into this
  // vector. An empty vector is presented as a null pointer with size 0.
  loadOptions_ = std::move(bytes);
  loadedImage_.LoadOptionsSize = static_cast<UINT32>(loadOptions_.size());
  loadedImage_.LoadOptions = loadOptions_.empty() ? nullptr : loadOptions_.data();
}

void FakeFirmware::SetImagePath(const std::u16string& path) { SetImageDevicePath(FilePathNode(path)); }

// Takes raw nodes, so a test can supply a path of a different or damaged shape. The vector must
// stay unchanged while the image points into it.
void FakeFirmware::SetImageDevicePath(std::vector<UINT8> nodes) {
  imageDevicePath_ = std::move(nodes);
  loadedImage_.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(imageDevicePath_.data());
}

// Replaces an existing file whose name differs only in case.
void FakeFirmware::AddFile(const std::string& path, std::string bytes, bool readOnly) {
  files_[Upper(path)] = {std::move(bytes), readOnly};
}

bool FakeFirmware::HasFile(const std::string& path) const { return files_.count(Upper(path)) != 0; }

std::string FakeFirmware::FileBytes(const std::string& path) const {
  auto found = files_.find(Upper(path));
  return found == files_.end() ? std::string() : found->second.bytes;
}

void FakeFirmware::SetFileBytes(const std::string& path, std::string bytes) {
  // Changes the contents alone, so an existing file keeps its read-only mark. A name not yet
  // present is created.
  files_[Upper(path)].bytes = std::move(bytes);
}

void FakeFirmware::FailFileCall(std::string call, EFI_STATUS status, std::string pathEnd) {
  // The path ending is put in upper case because it is matched against the keys of the file map.
  // The entry stays in force, so each matching call fails, not just the next.
  fileFailures_.push_back({std::move(call), status, Upper(std::move(pathEnd))});
}

// Includes handles to the volume's root, so a caller that closes its file but not the root still
// shows as 1.
size_t FakeFirmware::OpenFiles() const {
  return std::count_if(handles_.begin(), handles_.end(), [](const auto& handle) { return handle->open; });
}

// The first entry that matches both the call and the end of the path decides. For \A\B.TXT with 8
// characters and the ending B.TXT with 5, the comparison starts at 3. An empty ending matches
// every path. When nothing matches, status is left unset.
bool FakeFirmware::FileCallFails(const std::string& call, const std::string& path, EFI_STATUS& status) const {
  for (const FileFailure& failure : fileFailures_) {
    if (failure.call != call) continue;
    if (path.size() < failure.pathEnd.size() ||
        path.compare(path.size() - failure.pathEnd.size(), failure.pathEnd.size(), failure.pathEnd) != 0) {
      continue;
    }
    status = failure.status;
    return true;
  }
  return false;
}

FakeFirmware::FileHandle* FakeFirmware::HandleOf(EFI_FILE_PROTOCOL* self, const char* call) {
  // Searches by address and does not dereference the caller's pointer until it is known, so a
  // stray one gives a fault instead of a crash.
  for (const auto& handle : handles_) {
    if (&handle->protocol != self) continue;
    // Still returns the closed handle after the fault, so the call carries on; this works because
    // closed handles stay in the list.
    if (!handle->open) Fault(std::string(call) + " on a closed file " + handle->path);
    return handle.get();
  }
  Fault(std::string(call) + " on a file handle the fake never gave");
  return nullptr;
}

// Answers the chain a loader follows: the image handle leads to the loaded image, whose device
// handle leads to the file system. Added devices offer just their device path. Anything else is
// unsupported, which is an answer and not a fault.
EFI_STATUS EFIAPI FakeFirmware::HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface) {
  FakeFirmware& firmware = Active("HandleProtocol");
  if (interface == nullptr) {
    firmware.Fault("HandleProtocol given no place for the interface");
    return EFI_INVALID_PARAMETER;
  }
  if (handle == ImageHandle() && SameGuid(protocol, EFI_LOADED_IMAGE_PROTOCOL_GUID)) {
    firmware.LogFile("HandleProtocol image loaded-image");
    // With the flag off, a test can act out firmware that lacks this protocol.
    if (!firmware.loadedImageInstalled_) return EFI_UNSUPPORTED;
    *interface = &firmware.loadedImage_;
    return EFI_SUCCESS;
  }
  if (handle == DeviceHandle() && SameGuid(protocol, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID)) {
    firmware.LogFile("HandleProtocol device simple-file-system");
    if (!firmware.fileSystemInstalled_) return EFI_UNSUPPORTED;
    *interface = &firmware.fileSystem_;
    return EFI_SUCCESS;
  }
  for (const FakeDevice& device : firmware.devices_) {
    if (handle != device.handle.get() || !SameGuid(protocol, EFI_DEVICE_PATH_PROTOCOL_GUID)) continue;
    firmware.deviceCalls_.push_back("HandleProtocol device-path");
    // An empty path stands for a device that has a handle but no device path.
    if (device.path.empty()) return EFI_UNSUPPORTED;
    *interface = const_cast<UINT8*>(device.path.data());
    return EFI_SUCCESS;
  }
  firmware.LogFile("HandleProtocol other");
  return EFI_UNSUPPORTED;
}

// The handle is the address of a separately allocated int, so it stays the same while the device
// list grows. The protocol given is the one LocateHandleBuffer finds it by.
EFI_HANDLE FakeFirmware::AddDevice(const EFI_GUID& protocol, std::vector<UINT8> path) {
  devices_.push_back({protocol, std::move(path), std::make_unique<int>(0)});
  return devices_.back().handle.get();
}

void FakeFirmware::RemoveDevice(EFI_HANDLE handle) {
  // This also frees the token behind the handle, so afterwards the handle must be used for nothing
  // but comparison.
  std::erase_if(devices_, [&](const FakeDevice& device) { return device.handle.get() == handle; });
}

void FakeFirmware::FailLocate(const EFI_GUID& protocol, EFI_STATUS status) {
  locateFailures_.emplace_back(protocol, status);
}

EFI_STATUS EFIAPI FakeFirmware::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID* protocol,
                                                   VOID* searchKey, UINTN* count, EFI_HANDLE** buffer) {
  FakeFirmware& firmware = Active("LocateHandleBuffer");
  char line[64];
  std::snprintf(line, sizeof line, "LocateHandleBuffer %08X", protocol == nullptr ? 0u : protocol->Data1);
  firmware.deviceCalls_.push_back(line);
  // Only the search by protocol is modelled; other forms are a fault, so a caller that starts
  // using one is noticed.
  if (searchType != ByProtocol || protocol == nullptr || searchKey != nullptr || count == nullptr ||
      buffer == nullptr) {
    firmware.Fault("LocateHandleBuffer called other than ByProtocol with a place for its results");
    return EFI_INVALID_PARAMETER;
  }
  // Scripted failures come before the search, so they apply even when matching devices exist.
  for (const auto& [failing, status] : firmware.locateFailures_) {
    if (SameGuid(protocol, failing)) return status;
  }
  std::vector<EFI_HANDLE> handles;
  for (const FakeDevice& device : firmware.devices_) {
    if (SameGuid(protocol, device.protocol)) handles.push_back(device.handle.get());
  }
  // Lets a test show that the caller does not rely on the order in which handles are listed.
  if (firmware.reverseHandleOrder) std::reverse(handles.begin(), handles.end());
  // No match is reported as an error with the outputs untouched, not as an empty list.
  if (handles.empty()) return EFI_NOT_FOUND;
  // From the pool, as the firmware's: the caller must FreePool it.
  Block block{std::make_unique<UINT8[]>(handles.size() * sizeof(EFI_HANDLE)), handles.size() * sizeof(EFI_HANDLE),
              ++firmware.blocksHandedOut_};
  // The buffer takes a block number like a pool allocation but is not recorded as one. If it is
  // the first block, its release shows as Free(1) and the next AllocatePool gets number 2.
  std::memcpy(block.bytes.get(), handles.data(), block.size);
  *buffer = reinterpret_cast<EFI_HANDLE*>(block.bytes.get());
  *count = handles.size();
  firmware.blocks_.push_back(std::move(block));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::GetTime(EFI_TIME* time, EFI_TIME_CAPABILITIES*) {
  FakeFirmware& firmware = Active("GetTime");
  firmware.LogFile("GetTime");
  if (time == nullptr) {
    firmware.Fault("GetTime given no time");
    return EFI_INVALID_PARAMETER;
  }
  // On a scripted error the caller's time is left as it was, so using it anyway would show.
  if (EFI_ERROR(firmware.getTimeStatus)) return firmware.getTimeStatus;
  *time = firmware.time;
  return firmware.getTimeStatus;
}

EFI_STATUS EFIAPI FakeFirmware::OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self, EFI_FILE_PROTOCOL** root) {
  FakeFirmware& firmware = Active("OpenVolume");
  firmware.LogFile("OpenVolume");
  if (self != &firmware.fileSystem_) firmware.Fault("OpenVolume called on another protocol instance");
  EFI_STATUS failure;
  // The volume has no file name to match, so only a failure with an empty path ending applies
  // here.
  if (firmware.FileCallFails("OpenVolume", "", failure)) return failure;
  auto handle = std::make_unique<FileHandle>();
  // The table is embedded in the handle, so its address identifies the handle later. Delete and
  // SetInfo lead to a function that faults, as the volume's files must keep their names and sizes.
  handle->protocol = {.Revision = 0x00010000,
                      .Open = &FileOpen,
                      .Close = &FileClose,
                      .Delete = reinterpret_cast<VOID*>(&FileForbidden),
                      .Read = &FileRead,
                      .Write = &FileWrite,
                      .GetPosition = &FileGetPosition,
                      .SetPosition = &FileSetPosition,
                      .GetInfo = &FileGetInfo,
                      .SetInfo = reinterpret_cast<VOID*>(&FileForbidden),
                      .Flush = &FileFlush};
  handle->path = "\\";
  *root = &handle->protocol;
  // The handle lives on the heap, so the pointer given out survives growth of the list. It stays
  // there after Close, until the next RunEntry.
  firmware.handles_.push_back(std::move(handle));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::FileOpen(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** newHandle, const CHAR16* name,
                                         UINT64 mode, UINT64) {
  FakeFirmware& firmware = Active("Open");
  FileHandle* parent = firmware.HandleOf(self, "Open");
  const std::string path = Narrow(name);
  const bool writable = (mode & EFI_FILE_MODE_WRITE) != 0;
  // Logged before the arguments are checked, so refused attempts appear too, with the name spelled
  // as the caller gave it.
  firmware.LogFile("Open " + path + (writable ? " rw" : " r") + ((mode & EFI_FILE_MODE_CREATE) ? " create" : ""));
  if (parent == nullptr || newHandle == nullptr) return EFI_INVALID_PARAMETER;
  if (parent->path != "\\" || path.empty() || path[0] != '\\') {
    firmware.Fault("Open of " + path + ": the fake opens absolute paths from the root only");
    return EFI_NOT_FOUND;
  }
  // The fault does not end the call, but the flag has no effect either: a missing file still gives
  // EFI_NOT_FOUND.
  if ((mode & EFI_FILE_MODE_CREATE) != 0) firmware.Fault("Open with EFI_FILE_MODE_CREATE: " + path);
  const std::string key = Upper(path);
  EFI_STATUS failure;
  if (firmware.FileCallFails("Open", key, failure)) return failure;
  auto file = firmware.files_.find(key);
  if (file == firmware.files_.end()) return EFI_NOT_FOUND;
  // Write protection of the whole volume is checked before the file's own mark, so it wins when
  // both are set. Opening for reading passes both checks.
  if (writable && (firmware.readOnlyVolume)) return EFI_WRITE_PROTECTED;
  if (writable && file->second.readOnly) return EFI_ACCESS_DENIED;
  auto handle = std::make_unique<FileHandle>();
  // Copies the function table from the root handle, so files and root share the same services and
  // differ only in path, position and access.
  handle->protocol = parent->protocol;
  handle->path = key;
  handle->writable = writable;
  *newHandle = &handle->protocol;
  firmware.handles_.push_back(std::move(handle));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::FileClose(EFI_FILE_PROTOCOL* self) {
  FakeFirmware& firmware = Active("Close");
  FileHandle* handle = firmware.HandleOf(self, "Close");
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  firmware.LogFile("Close " + handle->path);
  // Only marked, not removed, so that a later use of the handle can be told from one that was
  // never given out.
  handle->open = false;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::FileRead(EFI_FILE_PROTOCOL* self, UINTN* size, VOID* buffer) {
  FakeFirmware& firmware = Active("Read");
  FileHandle* handle = firmware.HandleOf(self, "Read");
  if (handle == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  firmware.LogFile("Read " + handle->path + " " + std::to_string(handle->position) + " " + std::to_string(*size));
  EFI_STATUS failure;
  if (firmware.FileCallFails("Read", handle->path, failure)) return failure;
  const std::string& bytes = firmware.files_[handle->path].bytes;
  // The test keeps the unsigned subtraction from wrapping round when the position is beyond the
  // end.
  const UINT64 left = handle->position < bytes.size() ? bytes.size() - handle->position : 0;
  // With 100 bytes, position 90 and 64 requested, 10 are left and 10 are returned. The next read
  // returns 0 with success, which is how the end of the file shows.
  const UINTN count = static_cast<UINTN>(std::min<UINT64>(left, *size));
  if (count > 0) std::memcpy(buffer, bytes.data() + handle->position, count);
  handle->position += count;
  *size = count;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::FileWrite(EFI_FILE_PROTOCOL* self, UINTN* size, const VOID* buffer) {
  FakeFirmware& firmware = Active("Write");
  FileHandle* handle = firmware.HandleOf(self, "Write");
  if (handle == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  firmware.LogFile("Write " + handle->path + " " + std::to_string(handle->position) + " " + std::to_string(*size));
  EFI_STATUS failure;
  if (firmware.FileCallFails("Write", handle->path, failure)) return failure;
  if (firmware.readOnlyVolume) return EFI_WRITE_PROTECTED;
  if (!handle->writable) return EFI_ACCESS_DENIED;
  std::string& bytes = firmware.files_[handle->path].bytes;
  UINTN count = *size;
  // Models a volume that accepts less than it was given yet reports success; the caller can tell
  // only from the size. Zero turns this off.
  if (firmware.shortWriteBytes != 0 && firmware.shortWriteBytes < count) count = firmware.shortWriteBytes;
  // Counts down on writes that pass the checks above, so a value of 3 cuts the third of them. At 0
  // it stays off.
  const bool powerCut = firmware.powerCutAtWrite > 0 && --firmware.powerCutAtWrite == 0;
  // Leaves a torn write: of 512 bytes, 256 reach the file. A short-write limit has already been
  // applied by now.
  if (powerCut) count /= 2;
  if (handle->position + count > bytes.size()) {
    // A real volume would grow the file: allocate clusters, change the FAT.
    firmware.Fault("Write past the end of " + handle->path + ": the file would grow");
    // The file grows despite the fault so that the copy below stays within the string.
    bytes.resize(handle->position + count);
  }
  std::memcpy(bytes.data() + handle->position, buffer, count);
  handle->position += count;
  *size = count;
  if (powerCut) {
    firmware.LogFile("PowerCut");
    // The jump ends the boot as a reset does, and RunEntry reports that the entry point did not
    // return. It needs RunEntry on the stack, so a cut must be set up for a write made inside it.
    firmware.inEntry_ = false;
    std::longjmp(firmware.platformReset_, 1);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::FileGetPosition(EFI_FILE_PROTOCOL* self, UINT64* position) {
  FakeFirmware& firmware = Active("GetPosition");
  FileHandle* handle = firmware.HandleOf(self, "GetPosition");
  if (handle == nullptr || position == nullptr) return EFI_INVALID_PARAMETER;
  firmware.LogFile("GetPosition " + handle->path);
  *position = handle->position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::FileSetPosition(EFI_FILE_PROTOCOL* self, UINT64 position) {
  FakeFirmware& firmware = Active("SetPosition");
  FileHandle* handle = firmware.HandleOf(self, "SetPosition");
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  firmware.LogFile("SetPosition " + handle->path + " " + std::to_string(position));
  EFI_STATUS failure;
  if (firmware.FileCallFails("SetPosition", handle->path, failure)) return failure;
  // The very end is allowed and reads 0 bytes from there. A position beyond it faults but is still
  // stored.
  if (position > firmware.files_[handle->path].bytes.size()) {
    firmware.Fault("SetPosition past the end of " + handle->path);
  }
  handle->position = position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::FileGetInfo(EFI_FILE_PROTOCOL* self, const EFI_GUID* type, UINTN* size, VOID* buffer) {
  FakeFirmware& firmware = Active("GetInfo");
  FileHandle* handle = firmware.HandleOf(self, "GetInfo");
  if (handle == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  firmware.LogFile("GetInfo " + handle->path);
  if (!SameGuid(type, EFI_FILE_INFO_ID)) return EFI_UNSUPPORTED;
  EFI_STATUS failure;
  if (firmware.FileCallFails("GetInfo", handle->path, failure)) return failure;
  const std::string name = handle->path.substr(handle->path.rfind('\\') + 1);
  // The size depends on the name: A.TXT needs the fixed part plus (5 + 1) * 2 = 12 bytes.
  const UINTN needed = EFI_OFFSET_OF(EFI_FILE_INFO, FileName) + (name.size() + 1) * sizeof(CHAR16);
  // Tells the caller the size to allocate, so it can ask again with a larger buffer. Nothing is
  // written to the buffer.
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  const FakeFile& file = firmware.files_[handle->path];
  EFI_FILE_INFO info = {};
  info.Size = needed;
  info.FileSize = file.bytes.size();
  // Rounds up to whole 512-byte sectors: 1000 bytes give 1511 / 512 = 2, so 1024; an empty file
  // gives 0.
  info.PhysicalSize = (file.bytes.size() + 511) / 512 * 512;
  info.Attribute = file.readOnly ? EFI_FILE_READ_ONLY : 0;
  // Copies only the part before the name, because the name's length varies and it is written
  // separately after it.
  std::memcpy(buffer, &info, EFI_OFFSET_OF(EFI_FILE_INFO, FileName));
  auto* nameOut = reinterpret_cast<UINT8*>(buffer) + EFI_OFFSET_OF(EFI_FILE_INFO, FileName);
  // Runs one step past the name to write its terminator. Writing single bytes puts no alignment
  // demand on the caller's buffer.
  for (size_t i = 0; i <= name.size(); ++i) {
    nameOut[2 * i] = i < name.size() ? static_cast<UINT8>(name[i]) : 0;
    nameOut[2 * i + 1] = 0;
  }
  *size = needed;
  return EFI_SUCCESS;
}

// Writes reach the file at once, so there is nothing to push out. The call matters for its place
// in the log and for a failure a test has scripted.
EFI_STATUS EFIAPI FakeFirmware::FileFlush(EFI_FILE_PROTOCOL* self) {
  FakeFirmware& firmware = Active("Flush");
  FileHandle* handle = firmware.HandleOf(self, "Flush");
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  firmware.LogFile("Flush " + handle->path);
  EFI_STATUS failure;
  if (firmware.FileCallFails("Flush", handle->path, failure)) return failure;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::FileForbidden(EFI_FILE_PROTOCOL*) {
  FakeFirmware& firmware = Active("Delete/SetInfo");
  firmware.Fault("Delete or SetInfo called: nothing on the volume may be removed, resized or renamed");
  return EFI_ACCESS_DENIED;
}

}  // namespace fake_firmware
