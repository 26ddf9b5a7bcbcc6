// Reads the flags, width and precision after a "%" and stops at the conversion character.
#pragma once
#include "format/argument_cursor.h"
#include "format/character_units.h"
#include "format/field.h"

namespace format_engine {

// Flags that only set attribute bits, by character: one lookup instead of a
// comparison per flag.
struct FlagBits {
  UINT16 bits[128];
  constexpr FlagBits() : bits{} {
    bits[0x2E] = FORMAT_HAS_PRECISION;  // "."
    bits[0x2D] = FORMAT_LEFT_ALIGN;     // "-"
    bits[0x2B] = FORMAT_SIGN_PLUS;      // "+"
    bits[0x20] = FORMAT_SIGN_SPACE;     // " "
    bits[0x2C] = FORMAT_GROUP_COMMAS;   // ","
    bits[0x6C] = bits[0x4C] = FORMAT_LONG_VALUE;  // "l", "L"
  }
};
inline constexpr FlagBits kFlagBits;

// `format` points at the "%"; on return it points at the conversion character
// and that character is returned. At the end of the format it points one
// character before the terminating zero, so the walk stops after this field.
template <class In>
FORMAT_ALWAYS_INLINE UINT16 ParseDirective(const UINT8 *&format, Field &field, ArgumentCursor &arguments) {
  format += sizeof(In);
  // Tests rather than a switch: a jump table would sit among the firmware code.
  for (;;) {
    UINT16 ch = LoadUnit<In>(format);
    if (ch >= '0' && ch <= '9') {
      if (ch == '0' && !field.Has(FORMAT_HAS_PRECISION)) field.attributes |= FORMAT_ZERO_FILL;
      // Wraps modulo 2^64 on overflow, like any unsigned word.
      UINTN number = 0;
      while (ch >= '0' && ch <= '9') {
        number = number * 10 + (ch - '0');
        format += sizeof(In);
        ch = LoadUnit<In>(format);
      }
      if (field.Has(FORMAT_HAS_PRECISION)) {
        field.precision = number;
      } else {
        field.attributes |= FORMAT_HAS_WIDTH;
        field.width = number;
      }
      continue;  // `format` already rests on the character after the number
    }
    if (ch < 128 && kFlagBits.bits[ch] != 0) {
      field.attributes |= kFlagBits.bits[ch];
    } else if (ch == '*') {
      if (field.Has(FORMAT_HAS_PRECISION)) {
        field.precision = arguments.Next();
      } else {
        field.attributes |= FORMAT_HAS_WIDTH;
        field.width = arguments.Next();
      }
    } else if (ch == 0) {
      field.precision = 0;
      format -= sizeof(In);
      return 0;
    } else {
      return ch;  // the conversion character
    }
    format += sizeof(In);
  }
}

}  // namespace format_engine
