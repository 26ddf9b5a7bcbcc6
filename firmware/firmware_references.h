// The firmware references captured by the entry point. Every firmware call of
// the system goes through them, so host tests only install a fake table here.
#pragma once
#include "firmware/uefi.h"

extern EFI_HANDLE SavedImageHandle;
extern EFI_SYSTEM_TABLE* SavedSystemTable;
extern EFI_BOOT_SERVICES* SavedBootServices;
extern EFI_RUNTIME_SERVICES* SavedRuntimeServices;

// Stores the image handle, the system table and its two service tables.
void SaveFirmwareReferences(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);
