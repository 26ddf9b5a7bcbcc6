#include "app/reboot_stress.h"

#include "app/boot_volume.h"
#include "app/countdown_contract.h"
#include "app/cycle_record.h"
#include "app/load_settings.h"
#include "console/console_print.h"
#include "firmware/firmware_references.h"

namespace {

static_assert(countdown::kEscScanCode == SCAN_ESC, "the countdown stops on the firmware's ESC key");

constexpr bool IsAscii(const char* text) {
  for (; *text != '\0'; ++text) {
    if (static_cast<unsigned char>(*text) > 0x7f) return false;
  }
  return true;
}
static_assert(IsAscii(countdown::kPromptHead) && IsAscii(countdown::kPromptTail),
              "the prompt is widened to 16 bits byte by byte");

// The prompt's format, head "%d" tail "\n", in the console's 16-bit text: the
// characters of the four parts and one terminator.
struct PromptFormat {
  CHAR16 text[(sizeof countdown::kPromptHead - 1) + 2 + (sizeof countdown::kPromptTail - 1) + 1 + 1];
};

consteval PromptFormat WidenPromptFormat() {
  PromptFormat format = {};  // what no part fills is the terminator
  UINTN at = 0;
  const char* const parts[] = {countdown::kPromptHead, "%d", countdown::kPromptTail, "\n"};
  for (const char* part : parts) {
    for (; *part != '\0'; ++part) format.text[at++] = static_cast<CHAR16>(*part);
  }
  return format;
}

// Shown before each pass's wait, with the seconds left.
constexpr PromptFormat kPrompt = WidenPromptFormat();

// Runs the passes until a keystroke is read or the seconds run out, and
// returns the status of the last read.
EFI_STATUS RunCountdown(EFI_INPUT_KEY& key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* const keyboard = SavedSystemTable->ConIn;
  UINTN secondsLeft = countdown::kFirstPromptSeconds;
  // Only there to make the first pass run.
  EFI_STATUS lastKeyStatus = EFI_UNSUPPORTED;
  while (EFI_ERROR(lastKeyStatus)) {
    // A failed print or stall changes nothing: the operator still gets the time.
    ConsolePrint(kPrompt.text, secondsLeft);
    SavedBootServices->Stall(countdown::kPassMicroseconds);
    lastKeyStatus = keyboard->ReadKeyStroke(keyboard, &key);
    // The last prompt's pass is the last.
    if (secondsLeft-- == countdown::kLastPromptSeconds) break;
  }
  return lastKeyStatus;
}

// Only a keystroke read successfully counts: a warning may come with a key
// that was not really read. ESC is its scan code alone.
bool IsEscapeKeystroke(EFI_STATUS keyStatus, const EFI_INPUT_KEY& key) {
  return keyStatus == EFI_SUCCESS && key.ScanCode == countdown::kEscScanCode && key.UnicodeChar == 0;
}

// The journal's word for how a countdown that did not stop ended.
const CHAR8* CountdownEnd(EFI_STATUS keyStatus) {
  if (EFI_ERROR(keyStatus)) return journal_layout::kEndTimeout;
  return keyStatus == EFI_SUCCESS ? journal_layout::kEndKey : journal_layout::kEndReadWarning;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI RebootStressEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  SaveFirmwareReferences(ImageHandle, SystemTable);
  const UINT64 entryTimestampCounter = __builtin_ia32_rdtsc();

  // Settings are opt-in: without load options or a settings file, nothing
  // below prints or writes anything.
  BootVolume volume;
  FindBootVolume(volume);
  const Settings settings = LoadSettings(volume);
  CycleRecord record;
  const bool runComplete = BeginCycleRecord(record, volume, settings, entryTimestampCounter);
  CloseBootVolume(volume);
  if (runComplete) return EFI_SUCCESS;

  EFI_INPUT_KEY key = {SCAN_NULL, 0};
  const EFI_STATUS lastKeyStatus = RunCountdown(key);
  if (IsEscapeKeystroke(lastKeyStatus, key)) {
    EndCycleRecord(record, JournalMark::Stopped, journal_layout::kEndEsc, lastKeyStatus);
    return EFI_SUCCESS;
  }

  EndCycleRecord(record, JournalMark::ResetIssued, CountdownEnd(lastKeyStatus), lastKeyStatus);
  SavedRuntimeServices->ResetSystem(settings.reset, EFI_SUCCESS, 0, nullptr);
  // Only a firmware that fails to reset gets here.
  return lastKeyStatus;
}
