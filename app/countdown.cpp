#include "app/countdown.h"

#include "app/countdown_contract.h"
#include "console/console_print.h"
#include "firmware/firmware_references.h"

namespace {

static_assert(countdown::kEscScanCode == SCAN_ESC, "the countdown stops on the firmware's ESC key");

constexpr bool IsAscii(const char* text) {
  for (; *text != '\0'; ++text) {
    if (static_cast<unsigned char>(*text) > 0x7f) return false;
  }
  return true;
}
static_assert(IsAscii(countdown::kPromptHead) && IsAscii(countdown::kPromptTail),
              "the prompt is widened to 16 bits byte by byte");

// The prompt's format, head "%d" tail "\n", in the console's 16-bit text: the
// characters of the four parts and one terminator.
struct PromptFormat {
  CHAR16 text[(sizeof countdown::kPromptHead - 1) + 2 + (sizeof countdown::kPromptTail - 1) + 1 + 1];
};

consteval PromptFormat WidenPromptFormat() {
  PromptFormat format = {};  // what no part fills is the terminator
  UINTN at = 0;
  const char* const parts[] = {countdown::kPromptHead, "%d", countdown::kPromptTail, "\n"};
  for (const char* part : parts) {
    for (; *part != '\0'; ++part) format.text[at++] = static_cast<CHAR16>(*part);
  }
  return format;
}

// Shown before each pass's wait, with the seconds left.
constexpr PromptFormat kPrompt = WidenPromptFormat();

}  // namespace

EFI_STATUS RunCountdown(EFI_INPUT_KEY& key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* const keyboard = SavedSystemTable->ConIn;
  UINTN secondsLeft = countdown::kFirstPromptSeconds;
  // Only there to make the first pass run.
  EFI_STATUS lastKeyStatus = EFI_UNSUPPORTED;
  while (EFI_ERROR(lastKeyStatus)) {
    // A failed print or stall changes nothing: the operator still gets the time.
    ConsolePrint(kPrompt.text, secondsLeft);
    SavedBootServices->Stall(countdown::kPassMicroseconds);
    lastKeyStatus = keyboard->ReadKeyStroke(keyboard, &key);
    // The last prompt's pass is the last.
    if (secondsLeft-- == countdown::kLastPromptSeconds) break;
  }
  return lastKeyStatus;
}

bool IsEscapeKeystroke(EFI_STATUS keyStatus, const EFI_INPUT_KEY& key) {
  return keyStatus == EFI_SUCCESS && key.ScanCode == countdown::kEscScanCode && key.UnicodeChar == 0;
}
