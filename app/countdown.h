// The countdown itself: five prompts a second apart, each followed by one
// keystroke read. Compiled for speed with the engine, apart from the entry
// point's once-a-boot work, which is compiled for size.
#pragma once
#include "firmware/uefi.h"

// Runs the passes until a keystroke is read or the seconds run out, and
// returns the status of the last read.
EFI_STATUS RunCountdown(EFI_INPUT_KEY& key);

// Only a keystroke read successfully counts: a warning may come with a key
// that was not really read. ESC is its scan code alone.
bool IsEscapeKeystroke(EFI_STATUS keyStatus, const EFI_INPUT_KEY& key);
