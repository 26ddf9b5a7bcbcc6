#include "firmware/firmware_references.h"

// Zero-initialised data: nothing runs before the entry point, not even a
// global constructor.
constinit EFI_HANDLE SavedImageHandle = nullptr;
constinit EFI_SYSTEM_TABLE* SavedSystemTable = nullptr;
constinit EFI_BOOT_SERVICES* SavedBootServices = nullptr;
constinit EFI_RUNTIME_SERVICES* SavedRuntimeServices = nullptr;

void SaveFirmwareReferences(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
  SavedImageHandle = imageHandle;
  SavedSystemTable = systemTable;
  SavedBootServices = systemTable->BootServices;
  SavedRuntimeServices = systemTable->RuntimeServices;
}
