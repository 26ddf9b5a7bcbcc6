// %d %u %x %X %p: the value becomes digits in the call's scratch. Digits are
// produced least significant first, as the field layout describes them, but
// stored from the end of the scratch backwards, so the text reads forward and
// is copied a word at a time. Inline: this is the hot path of most formats.
#pragma once
#include "format/argument_cursor.h"
#include "format/field.h"

namespace format_engine {

inline constexpr char kDigits[] = "0123456789ABCDEF";

// "00" to "99": two decimal digits per division halves the divisions.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline CHAR8 *PrependPair(CHAR8 *first, UINT32 pair) {  // pair is in [0, 100)
  first -= 2;
  __builtin_memcpy(first, kDigitPairs + 2 * pair, 2);
  return first;
}

// Writes the decimal digits so that they end just before `end`; returns the first.
inline CHAR8 *WriteDecimal(UINT64 value, CHAR8 *end) {
  CHAR8 *first = end;
  // 64-bit divisions only while the value needs them: eight digits at a time,
  // split with cheaper 32-bit arithmetic.
  while (value > 0xFFFFFFFFULL) {
    UINT32 chunk = static_cast<UINT32>(value % 100000000ULL);
    value /= 100000000ULL;
    for (int i = 0; i < 4; ++i) {
      first = PrependPair(first, chunk % 100);
      chunk /= 100;
    }
  }
  UINT32 small = static_cast<UINT32>(value);
  while (small >= 100) {
    first = PrependPair(first, small % 100);
    small /= 100;
  }
  if (small >= 10) {
    first = PrependPair(first, small);
  } else if (small != 0 || first == end) {
    *--first = kDigits[small];
  }
  return first;
}

// Puts "," between groups of three of the digits in [first, end), counted from
// the right, moving them towards the front; returns the new first character.
// Moving front to back never overwrites a digit not yet moved.
inline CHAR8 *GroupDigits(CHAR8 *first, const CHAR8 *end) {
  const UINTN digits = static_cast<UINTN>(end - first);
  const UINTN commas = (digits - 1) / 3;
  CHAR8 *grouped = first - commas;
  CHAR8 *to = grouped;
  const CHAR8 *from = first;
  UINTN group = digits - 3 * commas;  // digits before the first comma, in [1, 3]
  for (;;) {
    for (; group != 0; --group) *to++ = *from++;
    if (from == end) return grouped;
    *to++ = ',';
    group = 3;
  }
}

inline CHAR8 *WriteHex(UINT64 value, CHAR8 *end) {
  CHAR8 *first = end;
  do {
    *--first = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  return first;
}

FORMAT_ALWAYS_INLINE void PrepareInteger(Field &field, UINT16 conversion, ArgumentCursor &arguments, CHAR8 *scratch) {
  // "p" is "X" of a 64-bit value without signs, "X" is "x" with zero fill, and
  // "u" is an unsigned "d". (Tests, not a switch: no jump table in the code.)
  if (conversion == 'p') {
    field.attributes &= ~static_cast<UINTN>(FORMAT_SIGN_SPACE | FORMAT_SIGN_PLUS);
    field.attributes |= FORMAT_LONG_VALUE;
  }
  if (conversion == 'p' || conversion == 'X') field.attributes |= FORMAT_ZERO_FILL;
  if (conversion == 'p' || conversion == 'X' || conversion == 'x') field.attributes |= FORMAT_HEX;
  if (conversion == 'u') {
    field.attributes &= ~static_cast<UINTN>(FORMAT_SIGN_PLUS);
    field.attributes |= FORMAT_UNSIGNED;
  }

  const bool isLong = field.Has(FORMAT_LONG_VALUE);
  const UINT64 slot = arguments.Next();
  // Without the long flag the slot holds a signed 32-bit value, widened with its sign.
  UINT64 value = isLong ? slot : static_cast<UINT64>(static_cast<INT64>(static_cast<INT32>(slot)));

  field.prefix = field.Has(FORMAT_SIGN_PLUS) ? '+' : field.Has(FORMAT_SIGN_SPACE) ? ' ' : 0;
  bool comma = field.Has(FORMAT_GROUP_COMMAS);
  const bool negative = static_cast<INT64>(value) < 0;

  CHAR8 *end = scratch + kScratchCharacters;
  CHAR8 *first;
  if (!field.Has(FORMAT_HEX)) {
    if (comma) {
      field.attributes &= ~static_cast<UINTN>(FORMAT_ZERO_FILL);
      field.precision = 1;
    }
    if (negative && !field.Has(FORMAT_UNSIGNED)) {
      field.prefix = '-';
      // -INT64_MIN has no positive twin: negate as unsigned.
      value = 0 - value;
    } else if (field.Has(FORMAT_UNSIGNED) && !isLong) {
      value &= 0xFFFFFFFFULL;
    }
    // Grouping needs a precision of 1, which the comma has just set, so the value is never dropped.
    first = WriteDecimal(value, end);
    if (comma) first = GroupDigits(first, end);
  } else {
    comma = false;
    if (!isLong && negative) value &= 0xFFFFFFFFULL;
    first = WriteHex(value, end);
  }
  // A zero value with a precision of 0 has no digit at all.
  field.count = value == 0 && field.precision == 0 ? 0 : static_cast<UINTN>(end - first);
  if (field.prefix != 0) {
    ++field.count;
    ++field.precision;
  }
  // FORMAT_ARG_REVERSED marks digits made least significant first: their count
  // is known and the layout does not measure them. Stored backwards, they read forward.
  field.attributes |= FORMAT_ARG_REVERSED;
  field.attributes &= ~static_cast<UINTN>(FORMAT_ARG_WIDE);
  field.zeroPad = true;
  field.text = reinterpret_cast<const UINT8 *>(first);
  if (field.Has(FORMAT_ZERO_FILL | FORMAT_HAS_WIDTH) && !field.Has(FORMAT_LEFT_ALIGN) &&
      !field.Has(FORMAT_HAS_PRECISION)) {
    field.precision = field.width;
  }
}

}  // namespace format_engine
