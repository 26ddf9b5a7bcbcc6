// The volume and folder the application was loaded from, found through its
// loaded-image protocol: where the settings file and the journal lie.
#pragma once
#include "firmware/uefi.h"

// Longest folder path kept, in 16-bit characters with its trailing '\'.
#define BOOT_FOLDER_CHARACTERS 200

// Filled by FindBootVolume (no initialisers: the image has no room for the
// code they cost).
struct BootVolume {
  EFI_LOADED_IMAGE_PROTOCOL* image;       // null: the firmware gave none
  EFI_FILE_PROTOCOL* root;                // null: no file system on the image's device
  EFI_STATUS rootStatus;                  // why root is null
  CHAR16 folder[BOOT_FOLDER_CHARACTERS];  // e.g. "\EFI\BOOT\"; set when root is
};

// Fills `volume`; what the firmware lacks stays null, silently: the settings
// are optional, and only a journal that was asked for reports its absence.
void FindBootVolume(BootVolume& volume);

// Opens `name` (8-bit, ASCII) in the application's folder with `mode`
// (EFI_FILE_MODE_READ, optionally | EFI_FILE_MODE_WRITE; never CREATE).
EFI_STATUS OpenBesideImage(const BootVolume& volume, const CHAR8* name, UINT64 mode, EFI_FILE_PROTOCOL** file);

void CloseBootVolume(BootVolume& volume);
