// The formatting engine: renders a format string and its arguments into a
// bounded buffer of 8-bit or 16-bit characters, in one pass, without allocating.
#pragma once
#include "firmware/uefi_types.h"

// Options (set by the caller) and per-directive attributes share one word.
#define FORMAT_LEFT_ALIGN 0x0001
#define FORMAT_SIGN_PLUS 0x0002
#define FORMAT_SIGN_SPACE 0x0004
#define FORMAT_GROUP_COMMAS 0x0008
#define FORMAT_LONG_VALUE 0x0010
#define FORMAT_ZERO_FILL 0x0020
#define FORMAT_OUTPUT_WIDE 0x0040
#define FORMAT_HEX 0x0080
#define FORMAT_INPUT_WIDE 0x0100
#define FORMAT_HAS_WIDTH 0x0200
#define FORMAT_ARG_WIDE 0x0400
#define FORMAT_HAS_PRECISION 0x0800
#define FORMAT_ARG_REVERSED 0x1000
#define FORMAT_COUNT_ONLY 0x2000
#define FORMAT_UNSIGNED 0x4000

// The only bits a caller may pass; the rest are dropped.
#define FORMAT_CALLER_OPTIONS (FORMAT_OUTPUT_WIDE | FORMAT_INPUT_WIDE | FORMAT_COUNT_ONLY)

// Largest capacity and longest format accepted, in characters of either width.
#define FORMAT_MAX_CHARACTERS 1000000ULL

// Renders `format` (16-bit text with FORMAT_INPUT_WIDE, else 8-bit) into
// `buffer` (16-bit with FORMAT_OUTPUT_WIDE, else 8-bit) of `capacity`
// characters including the terminator. Returns the characters written, or with
// FORMAT_COUNT_ONLY the characters the rendering produces; 0 on bad input.
UINTN EFIAPI FormatBufferArgs(VOID* buffer, UINTN capacity, UINTN options, const VOID* format, VA_LIST arguments);
UINTN EFIAPI FormatBuffer(VOID* buffer, UINTN capacity, UINTN options, const VOID* format, ...);

// The helpers below are EFIAPI like the entry points: with one calling
// convention throughout, a host build never saves vector registers around the
// engine's own calls.

// Writes `character` `count` times (nothing when count <= 0), each only while
// `position` is before `end`; characterSize 1 writes the low byte, 2 the low
// then the high byte. Returns the advanced position.
UINT8* EFIAPI FillCharacters(UINT8* position, const UINT8* end, INTN count, UINT16 character, UINTN characterSize);

// Characters before the terminating zero: 0 for null, and
// FORMAT_MAX_CHARACTERS + 1 when none of that many characters is zero (no
// character past them is read).
UINTN EFIAPI BoundedLength8(const CHAR8* text);
UINTN EFIAPI BoundedLength16(const CHAR16* text);
