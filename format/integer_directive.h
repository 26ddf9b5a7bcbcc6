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

// The same pairs as 16-bit units: 16-bit output gets its digits made in its
// own width and copied word by word, never widened.
struct WideDigitPairs {
  UINT16 units[200];
  constexpr WideDigitPairs() : units{} {
    for (int i = 0; i < 200; ++i) units[i] = static_cast<UINT16>(kDigitPairs[i]);
  }
};
inline constexpr WideDigitPairs kWideDigitPairs;

template <class Unit>
inline Unit *PrependPair(Unit *first, UINT32 pair) {  // pair is in [0, 100)
  first -= 2;
  if constexpr (sizeof(Unit) == 1) {
    __builtin_memcpy(first, kDigitPairs + 2 * pair, 2);
  } else {
    __builtin_memcpy(first, kWideDigitPairs.units + 2 * pair, 4);
  }
  return first;
}

// Writes the decimal digits so that they end just before `end`; returns the first.
template <class Unit>
inline Unit *WriteDecimal(UINT64 value, Unit *end) {
  Unit *first = end;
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
    *--first = static_cast<Unit>(kDigits[small]);
  }
  return first;
}

// Writes the decimal digits with "," between groups of three, counted from
// the right, so that they end just before `end`; returns the first character.
template <class Unit>
inline Unit *WriteGroupedDecimal(UINT64 value, Unit *end) {
  Unit *first = end;
  while (value >= 1000) {
    const UINT32 group = static_cast<UINT32>(value % 1000);
    value /= 1000;
    first = PrependPair(first, group % 100);
    *--first = static_cast<Unit>(kDigits[group / 100]);
    *--first = ',';
  }
  return WriteDecimal(value, first);  // the leading group: "0" only when it is the whole value
}

template <class Unit>
inline Unit *WriteHex(UINT64 value, Unit *end) {
  Unit *first = end;
  do {
    *--first = static_cast<Unit>(kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return first;
}

// Digits are made in the output's width, in a scratch of their own.
template <class Out>
struct DigitScratch {
  Out units[kScratchCharacters];
  Out *End() { return units + kScratchCharacters; }
};

template <class Out>
FORMAT_ALWAYS_INLINE void PrepareInteger(Field &field, UINT16 conversion, ArgumentCursor &arguments,
                                         DigitScratch<Out> &scratch) {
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

  Out *end = scratch.End();
  Out *first;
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
    first = comma ? WriteGroupedDecimal(value, end) : WriteDecimal(value, end);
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
  if constexpr (sizeof(Out) == 2) {
    field.attributes |= FORMAT_ARG_WIDE;
  } else {
    field.attributes &= ~static_cast<UINTN>(FORMAT_ARG_WIDE);
  }
  field.zeroPad = true;
  field.text = reinterpret_cast<const UINT8 *>(first);
  if (field.Has(FORMAT_ZERO_FILL | FORMAT_HAS_WIDTH) && !field.Has(FORMAT_LEFT_ALIGN) &&
      !field.Has(FORMAT_HAS_PRECISION)) {
    field.precision = field.width;
  }
}

}  // namespace format_engine
