// What each 8-bit character means to the engine, in one table: inside a
// directive, the attribute bits of a flag, a digit, "*" or "."; outside, whether
// it ends a run of literals (the terminator, "%" and the line ends), which no
// directive character does. Characters above 255 mean nothing to either.
#pragma once
#include "format/format.h"

namespace format_engine {

// Flags set attribute bits below kDirectivePoint; the marks lie above them.
constexpr UINT8 kDirectivePoint = 0x20;                       // "."
constexpr UINT8 kDirectiveStar = 0x40;                        // "*"
constexpr UINT8 kDirectiveDigit = 0x80;                       // "0" to "9"
constexpr UINT8 kRunStop = kDirectiveStar | kDirectivePoint;  // no directive character is both
static_assert((FORMAT_LEFT_ALIGN | FORMAT_SIGN_PLUS | FORMAT_SIGN_SPACE | FORMAT_GROUP_COMMAS | FORMAT_LONG_VALUE) <
                  kDirectivePoint,
              "flags set their attribute bits straight from the table");

struct CharacterKinds {
  UINT8 kinds[256];
  constexpr CharacterKinds() : kinds{} {
    kinds[0x00] = kinds[0x25] = kinds[0x0D] = kinds[0x0A] = kRunStop;  // zero, "%", CR, LF
    kinds[0x2E] = kDirectivePoint;                                     // "."
    kinds[0x2A] = kDirectiveStar;                                      // "*"
    kinds[0x2D] = FORMAT_LEFT_ALIGN;                                   // "-"
    kinds[0x2B] = FORMAT_SIGN_PLUS;                                    // "+"
    kinds[0x20] = FORMAT_SIGN_SPACE;                                   // " "
    kinds[0x2C] = FORMAT_GROUP_COMMAS;                                 // ","
    kinds[0x6C] = kinds[0x4C] = FORMAT_LONG_VALUE;                     // "l", "L"
    for (int digit = 0x30; digit <= 0x39; ++digit) kinds[digit] = kDirectiveDigit;
  }
};
inline constexpr CharacterKinds kCharacterKinds;

// The kind of a format character: nothing for one above 255.
inline UINT8 KindOf(UINT16 ch) { return ch < 256 ? kCharacterKinds.kinds[ch] : 0; }

}  // namespace format_engine
