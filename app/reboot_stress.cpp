#include "app/reboot_stress.h"

#include "app/boot_volume.h"
#include "app/countdown.h"
#include "app/countdown_contract.h"
#include "app/cycle_record.h"
#include "app/firmware_view.h"
#include "app/load_settings.h"
#include "firmware/firmware_references.h"

namespace {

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
  FirmwareView view;
  TakeFirmwareView(view, settings, entryTimestampCounter, kHardwareClock);
  CycleRecord record;
  const bool runComplete =
      BeginCycleRecord(record, volume, settings, entryTimestampCounter, view.timingText, view.devicesText);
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
