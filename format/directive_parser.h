// Reads the flags, width and precision after a "%" and stops at the conversion character.
#pragma once
#include "format/argument_cursor.h"
#include "format/character_units.h"
#include "format/field.h"

namespace format_engine {

// `format` points at the "%"; on return it points at the conversion character
// and that character is returned. At the end of the format it points one
// character before the terminating zero, so the walk stops after this field.
template <class In>
FORMAT_ALWAYS_INLINE UINT16 ParseDirective(const UINT8 *&format, Field &field, ArgumentCursor &arguments) {
  format += sizeof(In);
  for (;;) {
    UINT16 ch = LoadUnit<In>(format);
    switch (ch) {
      case '.':
        field.attributes |= FORMAT_HAS_PRECISION;
        break;
      case '-':
        field.attributes |= FORMAT_LEFT_ALIGN;
        break;
      case '+':
        field.attributes |= FORMAT_SIGN_PLUS;
        break;
      case ' ':
        field.attributes |= FORMAT_SIGN_SPACE;
        break;
      case ',':
        field.attributes |= FORMAT_GROUP_COMMAS;
        break;
      case 'l':
      case 'L':
        field.attributes |= FORMAT_LONG_VALUE;
        break;
      case '*':
        if (field.Has(FORMAT_HAS_PRECISION)) {
          field.precision = arguments.Next();
        } else {
          field.attributes |= FORMAT_HAS_WIDTH;
          field.width = arguments.Next();
        }
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': {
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
      case 0:
        field.precision = 0;
        format -= sizeof(In);
        return 0;
      default:
        return ch;
    }
    format += sizeof(In);
  }
}

}  // namespace format_engine
