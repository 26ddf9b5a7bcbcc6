// The countdown as the application shows it and as everything that watches it
// expects it: the prompt's words, its numbers, how long a pass lasts and the
// key that stops it. The application prints and reads it; cycle-monitor and
// the tests include it (labgrid runs go through cycle-monitor); the LAVA files
// get it through tools/countdown_contract.py, which reads this file as text:
// keep each constant one plain literal on a line of its own.
// Built-in types only: the firmware image and the host tools include it alike.
#pragma once

namespace countdown {

// A prompt is kPromptHead, the seconds left in decimal, kPromptTail and a line
// end. ASCII only: the application widens it to the firmware's 16-bit text.
inline constexpr char kPromptHead[] = "Press ESC in ";
inline constexpr char kPromptTail[] = " second to terminal stress...";

// One prompt a pass, from the first down to the last, one second apart: the
// number is the seconds left before the platform resets.
inline constexpr int kFirstPromptSeconds = 5;
inline constexpr int kLastPromptSeconds = 1;
inline constexpr int kPasses = kFirstPromptSeconds - kLastPromptSeconds + 1;
static_assert(kLastPromptSeconds <= kFirstPromptSeconds, "a countdown counts down");
// Each pass waits this long after its prompt, then reads one key.
inline constexpr unsigned long long kPassMicroseconds = 1000000;

// ESC stops the countdown. The firmware reports the key as its scan code
// (UEFI's SCAN_ESC) with no character; a serial terminal sends this byte.
inline constexpr unsigned short kEscScanCode = 0x17;
inline constexpr char kEscByte = '\x1b';

}  // namespace countdown
