/*
 * Turns one integer argument into digit text and records in the field how to lay it out. The
 * conversion character first adjusts the attributes, which then decide how the argument slot is
 * read, signed and converted. Digits go into the caller's scratch least significant first, so the
 * field's text starts at the last one written and is marked as reversed. The field keeps a pointer
 * into scratch, which must outlive it.
 */
#include "format/integer_directive.h"

namespace format_engine {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// "00" to "99": two decimal digits per division halves the divisions.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the digits least significant first from `out`; returns the digit count.
UINTN WriteDecimalReversed(UINT64 value, CHAR8 *out) {
  CHAR8 *position = out;
  // 12345 stores "54", then "32", and leaves 1 for the tail, giving "54321".
  while (value >= 100) {
    const unsigned pair = static_cast<unsigned>(value % 100) * 2;  // in [0, 200)
    value /= 100;
    *position++ = kDigitPairs[pair + 1];
    *position++ = kDigitPairs[pair];
  }
  // A lone top digit must not go through the pair table, which would add a leading zero; zero
  // itself yields "0".
  if (value >= 10) {
    const unsigned pair = static_cast<unsigned>(value) * 2;
    *position++ = kDigitPairs[pair + 1];
    *position++ = kDigitPairs[pair];
  } else {
    *position++ = kDigits[value];
  }
  return static_cast<UINTN>(position - out);
}

UINTN WriteHexReversed(UINT64 value, CHAR8 *out) {
  UINTN count = 0;
  // Tests after storing, so zero still gives one digit.
  do {
    out[count++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  return count;
}

}  // namespace

void PrepareInteger(Field &field, UINT16 conversion, ArgumentCursor &arguments, CHAR8 *scratch) {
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
      // x, X and p arrive here with FORMAT_HEX set, so only a real u drops the plus sign and
      // becomes unsigned.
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
  // Scratch needs 21 characters: this zero and up to 20 decimal digits.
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
    // Drops the sign extension: a 32-bit -1 gives 8 hex digits, not 16.
    if (!isLong && negative) value &= 0xFFFFFFFFULL;
    digitCount = WriteHexReversed(value, digits);
  }
  // With no digits, the text pointer below lands on scratch[0].
  if (value == 0 && field.precision == 0) digitCount = 0;

  field.count = digitCount;
  // Places missing from the leading group of three: 7 digits give 2, so the first comma is due
  // after one digit.
  field.digits = digitCount % 3;
  if (field.digits != 0) field.digits = 3 - field.digits;
  if (field.comma && field.count != 0) field.count += (field.count - 1) / 3;
  if (field.prefix != 0) {
    // The sign counts as a character, so precision grows too and the minimum digit count holds.
    ++field.count;
    ++field.precision;
  }
  field.attributes |= FORMAT_ARG_REVERSED;
  field.attributes &= ~static_cast<UINTN>(FORMAT_ARG_WIDE);
  field.zeroPad = true;
  field.text = reinterpret_cast<const UINT8 *>(digits + digitCount - 1);
  if (field.Has(FORMAT_ZERO_FILL | FORMAT_HAS_WIDTH) && !field.Has(FORMAT_LEFT_ALIGN) &&
      !field.Has(FORMAT_HAS_PRECISION)) {
    // Replaces the increment above, so the sign fits within the width: -42 at width 5 has count 3
    // and precision 5.
    field.precision = field.width;
  }
}

}  // namespace format_engine
