// %d %u %x %X %p: the value becomes reversed digits in the call's scratch.
// Inline: this is the hot path of most formats.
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

inline CHAR8 *WritePairReversed(CHAR8 *position, UINT32 pair) {  // pair is in [0, 100)
  position[0] = kDigitPairs[2 * pair + 1];
  position[1] = kDigitPairs[2 * pair];
  return position + 2;
}

// Writes the digits least significant first from `out`; returns the digit count.
inline UINTN WriteDecimalReversed(UINT64 value, CHAR8 *out) {
  CHAR8 *position = out;
  // 64-bit divisions only while the value needs them: eight digits at a time,
  // split with cheaper 32-bit arithmetic.
  while (value > 0xFFFFFFFFULL) {
    UINT32 chunk = static_cast<UINT32>(value % 100000000ULL);
    value /= 100000000ULL;
    for (int i = 0; i < 4; ++i) {
      position = WritePairReversed(position, chunk % 100);
      chunk /= 100;
    }
  }
  UINT32 small = static_cast<UINT32>(value);
  while (small >= 100) {
    position = WritePairReversed(position, small % 100);
    small /= 100;
  }
  if (small >= 10) {
    position = WritePairReversed(position, small);
  } else if (small != 0 || position == out) {
    *position++ = kDigits[small];
  }
  return static_cast<UINTN>(position - out);
}

inline UINTN WriteHexReversed(UINT64 value, CHAR8 *out) {
  UINTN count = 0;
  do {
    out[count++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  return count;
}

FORMAT_ALWAYS_INLINE void PrepareInteger(Field &field, UINT16 conversion, ArgumentCursor &arguments, CHAR8 *scratch) {
  // Each conversion adds its attributes and falls into the next.
  switch (conversion) {
    case 'p':
      field.attributes &= ~static_cast<UINTN>(FORMAT_SIGN_SPACE | FORMAT_SIGN_PLUS);
      field.attributes |= FORMAT_LONG_VALUE;
      [[fallthrough]];
    case 'X':
      field.attributes |= FORMAT_ZERO_FILL;
      [[fallthrough]];
    case 'x':
      field.attributes |= FORMAT_HEX;
      [[fallthrough]];
    case 'u':
      if (!field.Has(FORMAT_HEX)) {
        field.attributes &= ~static_cast<UINTN>(FORMAT_SIGN_PLUS);
        field.attributes |= FORMAT_UNSIGNED;
      }
      [[fallthrough]];
    default:
      break;
  }

  const bool isLong = field.Has(FORMAT_LONG_VALUE);
  const UINT64 slot = arguments.Next();
  // Without the long flag the slot holds a signed 32-bit value, widened with its sign.
  UINT64 value = isLong ? slot : static_cast<UINT64>(static_cast<INT64>(static_cast<INT32>(slot)));

  field.prefix = field.Has(FORMAT_SIGN_PLUS) ? '+' : field.Has(FORMAT_SIGN_SPACE) ? ' ' : 0;
  field.comma = field.Has(FORMAT_GROUP_COMMAS);
  const bool negative = static_cast<INT64>(value) < 0;

  UINTN digitCount;
  CHAR8 *digits = scratch + 1;  // scratch[0] is the zero before the most significant digit
  scratch[0] = 0;
  if (!field.Has(FORMAT_HEX)) {
    if (field.comma) {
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
    digitCount = WriteDecimalReversed(value, digits);
  } else {
    field.comma = false;
    if (!isLong && negative) value &= 0xFFFFFFFFULL;
    digitCount = WriteHexReversed(value, digits);
  }
  if (value == 0 && field.precision == 0) digitCount = 0;

  field.count = digitCount;
  field.digits = digitCount % 3;
  if (field.digits != 0) field.digits = 3 - field.digits;
  if (field.comma && field.count != 0) field.count += (field.count - 1) / 3;
  if (field.prefix != 0) {
    ++field.count;
    ++field.precision;
  }
  field.attributes |= FORMAT_ARG_REVERSED;
  field.attributes &= ~static_cast<UINTN>(FORMAT_ARG_WIDE);
  field.zeroPad = true;
  field.text = reinterpret_cast<const UINT8 *>(digits + digitCount - 1);
  if (field.Has(FORMAT_ZERO_FILL | FORMAT_HAS_WIDTH) && !field.Has(FORMAT_LEFT_ALIGN) &&
      !field.Has(FORMAT_HAS_PRECISION)) {
    field.precision = field.width;
  }
}

}  // namespace format_engine
