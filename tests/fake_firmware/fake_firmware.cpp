#include "tests/fake_firmware/fake_firmware.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "firmware/firmware_references.h"

namespace fake_firmware {
namespace {

FakeFirmware* activeFirmware = nullptr;

// Left behind by a failing AllocatePool: using it would be a fault.
VOID* const kPoisonedPointer = reinterpret_cast<VOID*>(0xDEADBEEF0BADF00DULL);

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

FirmwareCall Print(std::u16string text) { return {.kind = CallKind::Print, .text = std::move(text)}; }
FirmwareCall Stall(UINT64 microseconds) { return {.kind = CallKind::Stall, .value = microseconds}; }
FirmwareCall Read() { return {.kind = CallKind::Read}; }
FirmwareCall Allocate(UINT64 bytes, EFI_MEMORY_TYPE poolType) {
  return {.kind = CallKind::Allocate, .value = bytes, .poolType = poolType};
}
FirmwareCall Free(UINT64 block) { return {.kind = CallKind::Free, .value = block}; }
FirmwareCall Reset(EFI_RESET_TYPE type, EFI_STATUS status, UINTN dataSize, const VOID* data) {
  return {
      .kind = CallKind::Reset, .resetType = type, .resetStatus = status, .resetDataSize = dataSize, .resetData = data};
}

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

EFI_HANDLE FakeFirmware::ImageHandle() {
  static int imageToken;
  return &imageToken;
}

FakeFirmware::FakeFirmware() {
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
  table_.ConIn = &conIn_;
  table_.ConOut = &conOut_;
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
  keystrokes_.assign(keystrokes.begin(), keystrokes.end());
}

void FakeFirmware::InstallReferences() {
  SavedImageHandle = ImageHandle();
  SavedSystemTable = &table_;
  SavedBootServices = &bootServices_;
  SavedRuntimeServices = &runtimeServices_;
}

EntryOutcome FakeFirmware::RunEntry(EFI_IMAGE_ENTRY_POINT entry) {
  // Stale references from an earlier run must not pass for saved ones.
  SavedImageHandle = nullptr;
  SavedSystemTable = nullptr;
  SavedBootServices = nullptr;
  SavedRuntimeServices = nullptr;

  inEntry_ = true;
  if (setjmp(platformReset_) != 0) {
    inEntry_ = false;
    return {.returned = false, .status = EFI_SUCCESS};
  }
  const EFI_STATUS status = entry(ImageHandle(), &table_);
  inEntry_ = false;
  return {.returned = true, .status = status};
}

FakeFirmware& FakeFirmware::Active(const char* service) {
  if (activeFirmware == nullptr) {
    std::fprintf(stderr, "FakeFirmware: %s called with no fake firmware active\n", service);
    std::abort();
  }
  activeFirmware->CheckReferences(service);
  return *activeFirmware;
}

void FakeFirmware::CheckReferences(const char* service) {
  if (SavedImageHandle != ImageHandle() || SavedSystemTable != &table_ || SavedBootServices != &bootServices_ ||
      SavedRuntimeServices != &runtimeServices_) {
    Fault(std::string(service) + " called before the firmware references were saved");
  }
}

EFI_STATUS EFIAPI FakeFirmware::AllocatePool(EFI_MEMORY_TYPE poolType, UINTN size, VOID** buffer) {
  FakeFirmware& firmware = Active("AllocatePool");
  firmware.Record(fake_firmware::Allocate(size, poolType));
  if (buffer == nullptr) {
    firmware.Fault("AllocatePool given no place for the buffer");
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(firmware.allocateStatus)) {
    *buffer = kPoisonedPointer;
    return firmware.allocateStatus;
  }
  // Exactly `size` bytes, so the sanitizer sees any access past them.
  Block block{std::make_unique<UINT8[]>(size), size, ++firmware.blocksHandedOut_};
  *buffer = block.bytes.get();
  firmware.blocks_.push_back(std::move(block));
  return firmware.allocateStatus;
}

EFI_STATUS EFIAPI FakeFirmware::FreePool(VOID* buffer) {
  FakeFirmware& firmware = Active("FreePool");
  for (auto it = firmware.blocks_.begin(); it != firmware.blocks_.end(); ++it) {
    if (it->bytes.get() == buffer) {
      firmware.Record(fake_firmware::Free(it->number));
      firmware.blocks_.erase(it);
      return firmware.freeStatus;
    }
  }
  firmware.Record(fake_firmware::Free(0));
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI FakeFirmware::StallService(UINTN microseconds) {
  FakeFirmware& firmware = Active("Stall");
  firmware.Record(fake_firmware::Stall(microseconds));
  return firmware.stallStatus;
}

VOID EFIAPI FakeFirmware::ResetSystem(EFI_RESET_TYPE type, EFI_STATUS status, UINTN dataSize, VOID* data) {
  FakeFirmware& firmware = Active("ResetSystem");
  firmware.Record(fake_firmware::Reset(type, status, dataSize, data));
  if (firmware.resetReturns) return;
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
  if (firmware.keystrokes_.empty()) return EFI_NOT_READY;
  const ScriptedKeystroke next = firmware.keystrokes_.front();
  firmware.keystrokes_.pop_front();
  *key = next.key;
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
    if (start < begin || start >= begin + block.size) continue;
    const UINTN units = (begin + block.size - start) / sizeof(CHAR16);
    std::u16string shown;
    for (UINTN i = 0; i < units && text[i] != 0; ++i) shown.push_back(text[i]);
    if (shown.size() == units) firmware.Fault("OutputString text not terminated within its buffer");
    firmware.Record(fake_firmware::Print(std::move(shown)));
    return firmware.outputStatus;
  }
  firmware.Fault("OutputString text outside every pool buffer");
  firmware.Record(fake_firmware::Print(u"<not a pool buffer>"));
  return firmware.outputStatus;
}

}  // namespace fake_firmware
