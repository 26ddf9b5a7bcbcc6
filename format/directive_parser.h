// Reads the flags, width and precision after a "%" and stops at the conversion character.
#pragma once
#include "format/argument_cursor.h"
#include "format/character_units.h"
#include "format/field.h"

namespace format_engine {

// What each 7-bit character means between a "%" and its conversion: the
// attribute bits of a flag, a digit of a number, or "*". Zero for anything
// else, which ends the directive: one lookup decides each character.
// The two marks lie above every attribute bit a flag sets.
constexpr UINT16 kDirectiveDigit = 0x8000;
constexpr UINT16 kDirectiveStar = 0x4000;

struct DirectiveCharacters {
  UINT16 kinds[128];
  constexpr DirectiveCharacters() : kinds{} {
    kinds[0x2E] = FORMAT_HAS_PRECISION;  // "."
    kinds[0x2D] = FORMAT_LEFT_ALIGN;     // "-"
    kinds[0x2B] = FORMAT_SIGN_PLUS;      // "+"
    kinds[0x20] = FORMAT_SIGN_SPACE;     // " "
    kinds[0x2C] = FORMAT_GROUP_COMMAS;   // ","
    kinds[0x6C] = kinds[0x4C] = FORMAT_LONG_VALUE;  // "l", "L"
    kinds[0x2A] = kDirectiveStar;                   // "*"
    for (int digit = 0x30; digit <= 0x39; ++digit) kinds[digit] = kDirectiveDigit;
  }
};
inline constexpr DirectiveCharacters kDirectiveCharacters;

// `format` points at the "%"; on return it points at the conversion character
// and that character is returned. At the end of the format it points one
// character before the terminating zero, so the walk stops after this field.
// The format's width is known only at run time.
FORMAT_ALWAYS_INLINE UINT16 ParseDirective(const UINT8 *&format, bool wide, Field &field, ArgumentCursor &arguments) {
  const UINTN unit = wide ? 2 : 1;
  format += unit;
  // A table rather than a switch: a jump table would sit among the firmware code.
  for (;;) {
    const UINT16 ch = LoadFormatUnit(format, wide);
    const UINT16 kind = ch < 128 ? kDirectiveCharacters.kinds[ch] : 0;
    if (kind == 0) {
      if (ch != 0) return ch;  // the conversion character
      field.precision = 0;
      format -= unit;
      return 0;
    }
    if ((kind & kDirectiveDigit) != 0) {
      if (ch == '0' && !field.Has(FORMAT_HAS_PRECISION)) field.attributes |= FORMAT_ZERO_FILL;
      // Wraps modulo 2^64 on overflow, like any unsigned word.
      UINTN number = 0;
      for (UINTN digit = static_cast<UINTN>(ch) - '0'; digit < 10;
           digit = static_cast<UINTN>(LoadFormatUnit(format, wide)) - '0') {
        number = number * 10 + digit;
        format += unit;
      }
      if (field.Has(FORMAT_HAS_PRECISION)) {
        field.precision = number;
      } else {
        field.attributes |= FORMAT_HAS_WIDTH;
        field.width = number;
      }
      continue;  // `format` already rests on the character after the number
    }
    if ((kind & kDirectiveStar) != 0) {
      if (field.Has(FORMAT_HAS_PRECISION)) {
        field.precision = arguments.Next();
      } else {
        field.attributes |= FORMAT_HAS_WIDTH;
        field.width = arguments.Next();
      }
    } else {
      field.attributes |= kind;
    }
    format += unit;
  }
}

}  // namespace format_engine
