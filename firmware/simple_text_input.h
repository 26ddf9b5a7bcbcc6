// EFI_SIMPLE_TEXT_INPUT_PROTOCOL: the console keyboard.
#pragma once
#include "firmware/uefi_types.h"

// Keys are read by polling: ReadKeyStroke fills one EFI_INPUT_KEY, and a key that has no
// character, such as Esc, shows in ScanCode while UnicodeChar is zero.
#define SCAN_NULL 0x0000
#define SCAN_ESC 0x0017

typedef struct {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
} EFI_INPUT_KEY;

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_INPUT_RESET)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, BOOLEAN ExtendedVerification);
// Returns at once: with no key pending the status is EFI_NOT_READY.
typedef EFI_STATUS(EFIAPI* EFI_INPUT_READ_KEY)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, EFI_INPUT_KEY* Key);

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  EFI_INPUT_RESET Reset;
  EFI_INPUT_READ_KEY ReadKeyStroke;
  EFI_EVENT WaitForKey;
};

static_assert(sizeof(EFI_INPUT_KEY) == 4 && EFI_OFFSET_OF(EFI_INPUT_KEY, UnicodeChar) == 2);
static_assert(EFI_OFFSET_OF(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, ReadKeyStroke) == 8);
static_assert(sizeof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL) == 24);
