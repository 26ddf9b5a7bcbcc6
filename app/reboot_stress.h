// The image entry point: a five-second countdown that an operator stops with
// ESC; every other outcome cold-resets the platform, continuing the reboot cycle.
// Opt-in settings (load options, reboot-stress.conf) add a journal of the
// cycles beside the image, a stop after N cycles and a warm reset.
#pragma once
#include "firmware/uefi.h"

// Unmangled: the linker names it as the image's entry point. Returns
// EFI_SUCCESS when ESC stopped the countdown or cycles=N was reached; otherwise resets the platform,
// and returns the last keystroke status only should the reset come back.
extern "C" EFI_STATUS EFIAPI RebootStressEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
