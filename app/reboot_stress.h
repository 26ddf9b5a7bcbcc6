// The image entry point: a five-second countdown that an operator stops with
// ESC; every other outcome cold-resets the platform, continuing the reboot cycle.
#pragma once
#include "firmware/uefi.h"

// Passes of the countdown, one second each.
#define COUNTDOWN_SECONDS 5
#define COUNTDOWN_PASS_MICROSECONDS 1000000

// Shown before each pass's wait, with the seconds left.
extern const CHAR16 CountdownPrompt[];

// Unmangled: the linker names it as the image's entry point. Returns
// EFI_SUCCESS when ESC stopped the countdown; otherwise resets the platform,
// and returns the last keystroke status only should the reset come back.
extern "C" EFI_STATUS EFIAPI RebootStressEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// True only for a keystroke read successfully that is the ESC scan code alone.
bool IsEscapeKeystroke(EFI_STATUS keyStatus, const EFI_INPUT_KEY &key);
