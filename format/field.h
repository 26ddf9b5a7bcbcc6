// The description of one field: a literal, a line end or a directive, and the
// argument text that it lays out.
#pragma once
#include "format/always_inline.h"
#include "format/format.h"

namespace format_engine {

struct Field {
  UINTN attributes;
  UINTN width;
  UINTN precision;  // integers: minimum digits; texts with a precision: most characters taken
  UINTN count;      // argument characters taken
  const UINT8* text;
  CHAR16 single[2];  // a one-character argument text: a literal or %c

  void Reset(UINTN options) {
    attributes = options;
    width = 0;
    precision = 1;
    count = 0;
    text = nullptr;
  }

  // The argument text becomes one 16-bit character; a zero one yields no character.
  void UseSingleCharacter(UINT16 character) {
    single[0] = character;
    single[1] = 0;
    text = reinterpret_cast<const UINT8*>(single);
    attributes |= FORMAT_ARG_WIDE;
  }

  bool Has(UINTN bits) const { return (attributes & bits) == bits; }
};

// Value scratch of one engine call: integer digits and nested renderings.
constexpr UINTN kScratchCharacters = 38;

}  // namespace format_engine
