#include "console/console_print.h"

#include "firmware/firmware_references.h"
#include "format/format.h"

static_assert(PRINT_BUFFER_BYTES == 642);

CHAR16* AllocatePrintBuffer() {
  VOID* buffer = nullptr;
  const EFI_STATUS status = SavedBootServices->AllocatePool(EfiBootServicesData, PRINT_BUFFER_BYTES, &buffer);
  // A failing call may still leave a pointer behind; it is not ours to use.
  // Warnings count as success.
  if (EFI_ERROR(status)) return nullptr;
  return static_cast<CHAR16*>(buffer);
}

UINTN EFIAPI ConsolePrintArgs(const CHAR16* format, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console, VA_LIST arguments) {
  CHAR16* buffer = AllocatePrintBuffer();
  // Nothing to release: firmware must only get back pointers it handed out.
  if (buffer == nullptr) return 0;

  UINTN shown =
      FormatBufferArgs(buffer, PRINT_BUFFER_CHARACTERS, FORMAT_INPUT_WIDE | FORMAT_OUTPUT_WIDE, format, arguments);
  if (console == nullptr) {
    // Formatted but shown nowhere: not a success.
    shown = 0;
  } else if (shown > 0 && EFI_ERROR(console->OutputString(console, buffer))) {
    shown = 0;
  }

  SavedBootServices->FreePool(buffer);
  return shown;
}

UINTN EFIAPI ConsolePrint(const CHAR16* format, ...) {
  VA_LIST arguments;
  VA_START(arguments, format);
  const UINTN shown = ConsolePrintArgs(format, SavedSystemTable->ConOut, arguments);
  VA_END(arguments);
  return shown;
}
