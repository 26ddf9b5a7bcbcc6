#include "app/reboot_stress.h"

#include "console/console_print.h"
#include "firmware/firmware_references.h"

namespace {

constexpr UINTN kCountdownSeconds = 5;
constexpr UINTN kPassMicroseconds = 1000000;

// Shown before each pass's wait, with the seconds left.
constexpr CHAR16 kPrompt[] = u"Press ESC in %d second to terminal stress...\n";

// Runs the passes until a keystroke is read or the seconds run out, and
// returns the status of the last read.
EFI_STATUS RunCountdown(EFI_INPUT_KEY &key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *const keyboard = SavedSystemTable->ConIn;
  UINTN secondsLeft = kCountdownSeconds;
  // Only there to make the first pass run.
  EFI_STATUS lastKeyStatus = EFI_UNSUPPORTED;
  while (EFI_ERROR(lastKeyStatus)) {
    // A failed print or stall changes nothing: the operator still gets the time.
    ConsolePrint(kPrompt, secondsLeft);
    SavedBootServices->Stall(kPassMicroseconds);
    lastKeyStatus = keyboard->ReadKeyStroke(keyboard, &key);
    if (--secondsLeft == 0) break;
  }
  return lastKeyStatus;
}

// Only a keystroke read successfully counts: a warning may come with a key
// that was not really read. ESC is its scan code alone.
bool IsEscapeKeystroke(EFI_STATUS keyStatus, const EFI_INPUT_KEY &key) {
  return keyStatus == EFI_SUCCESS && key.ScanCode == SCAN_ESC && key.UnicodeChar == 0;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI RebootStressEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  SaveFirmwareReferences(ImageHandle, SystemTable);

  EFI_INPUT_KEY key = {SCAN_NULL, 0};
  const EFI_STATUS lastKeyStatus = RunCountdown(key);
  if (IsEscapeKeystroke(lastKeyStatus, key)) return EFI_SUCCESS;

  SavedRuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  // Only a firmware that fails to reset gets here.
  return lastKeyStatus;
}
