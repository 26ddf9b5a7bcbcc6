// Reads the flags, width and precision after a "%" and stops at the conversion character.
#pragma once
#include "format/argument_cursor.h"
#include "format/character_kinds.h"
#include "format/character_units.h"
#include "format/field.h"

namespace format_engine {

// `format` points at the "%"; on return it points at the conversion character
// and that character is returned. At the end of the format it points one
// character before the terminating zero, so the walk stops after this field.
// The format's width is known only at run time.
FORMAT_ALWAYS_INLINE UINT16 ParseDirective(const UINT8*& format, bool wide, Field& field, ArgumentCursor& arguments) {
  const UINTN unit = wide ? 2 : 1;
  format += unit;
  // A table rather than a switch: a jump table would sit among the firmware code.
  for (;;) {
    const UINT16 ch = LoadFormatUnit(format, wide);
    const UINT8 kind = KindOf(ch);
    if (kind < kDirectivePoint) {
      if (kind == 0) return ch;  // the conversion character
      field.attributes |= kind;  // a flag
    } else if ((kind & kDirectiveDigit) != 0) {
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
    } else if (kind == kDirectiveStar) {
      if (field.Has(FORMAT_HAS_PRECISION)) {
        field.precision = arguments.Next();
      } else {
        field.attributes |= FORMAT_HAS_WIDTH;
        field.width = arguments.Next();
      }
    } else if (kind == kDirectivePoint) {
      field.attributes |= FORMAT_HAS_PRECISION;
    } else {
      // A stop: "%", a line end, or the terminator, which leaves the format
      // one character back so that the walk stops after this field.
      if (ch != 0) return ch;
      field.precision = 0;
      format -= unit;
      return 0;
    }
    format += unit;
  }
}

}  // namespace format_engine
