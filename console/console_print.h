// Console print: formats 16-bit text into a pool buffer of its own and writes
// it to the firmware console. The only route by which the system shows text.
#pragma once
#include "firmware/uefi.h"

// 320 characters of text and the terminator.
#define PRINT_BUFFER_CHARACTERS 321
#define PRINT_BUFFER_BYTES (PRINT_BUFFER_CHARACTERS * sizeof(CHAR16))

// Prints to SavedSystemTable->ConOut. Returns the characters shown, 0 when
// nothing was shown.
UINTN EFIAPI ConsolePrint(const CHAR16* format, ...);

// Formats `format` with `arguments` and writes the text to `console`. Returns
// the characters formatted (at most 320), or 0 when the buffer could not be
// allocated, the text is empty, `console` is null or its OutputString fails.
UINTN EFIAPI ConsolePrintArgs(const CHAR16* format, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console, VA_LIST arguments);

// A PRINT_BUFFER_BYTES buffer from the boot-services pool, or null when
// AllocatePool reports an error.
CHAR16* AllocatePrintBuffer();
