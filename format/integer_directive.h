// %d %u %x %X %p. The field's length is known before any digit is made (the
// digits are counted first), so the digits are written straight into the
// output, least significant first, from the end of their place backwards; only
// a field cut by the end of the buffer, or counted, goes through a scratch.
// Reading small digit stores back with wider loads would stall the processor's
// store forwarding.
#pragma once
#include "format/character_units.h"
#include "format/field.h"
#include "format/output_sink.h"

namespace format_engine {

inline constexpr char kDigits[] = "0123456789ABCDEF";

// "00" to "99": two decimal digits per division halves the divisions.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The same pairs as 16-bit units: 16-bit output gets its digits made in its
// own width, never widened.
struct WideDigitPairs {
  UINT16 units[200];
  constexpr WideDigitPairs() : units{} {
    for (int i = 0; i < 200; ++i) units[i] = static_cast<UINT16>(kDigitPairs[i]);
  }
};
inline constexpr WideDigitPairs kWideDigitPairs;

// 10^0 to 10^19, for counting decimal digits.
struct PowersOfTen {
  UINT64 values[20];
  constexpr PowersOfTen() : values{} {
    UINT64 power = 1;
    for (int i = 0; i < 20; ++i) {
      values[i] = power;
      power *= 10;
    }
  }
};
inline constexpr PowersOfTen kPowersOfTen;

// Significant bits of value | 1, from 1 to 64.
inline UINTN SignificantBits(UINT64 value) { return 64 - static_cast<UINTN>(__builtin_clzll(value | 1)); }

// Decimal digits of `value`; 1 for zero. The bit length gives the digit count
// or one less (10^t is even for t >= 1, so value | 1 crosses no power of ten).
inline UINTN DecimalDigits(UINT64 value) {
  const UINTN estimate = (SignificantBits(value) * 1233) >> 12;  // floor(bits * log10(2))
  return estimate + ((value | 1) >= kPowersOfTen.values[estimate] ? 1 : 0);
}

inline UINTN HexDigits(UINT64 value) { return (SignificantBits(value) + 3) / 4; }

// Characters of the grouped form: a "," between groups of three digits.
inline UINTN GroupedDigits(UINT64 value) {
  const UINTN digits = DecimalDigits(value);
  return digits + (digits - 1) / 3;
}

// The writers below put a value's characters in units of `Unit` so that they
// end just before `end`, storing only whole units through memcpy (the output
// has no alignment promise), and return where the first one begins.
template <class Unit>
inline UINT8* PrependDigit(UINT8* first, UINTN digit) {
  first -= sizeof(Unit);
  StoreUnit<Unit>(first, static_cast<UINT8>(kDigits[digit]));
  return first;
}

template <class Unit>
inline UINT8* PrependPair(UINT8* first, UINT32 pair) {  // pair is in [0, 100)
  first -= 2 * sizeof(Unit);
  if constexpr (sizeof(Unit) == 1) {
    __builtin_memcpy(first, kDigitPairs + 2 * pair, 2);
  } else {
    __builtin_memcpy(first, kWideDigitPairs.units + 2 * pair, 4);
  }
  return first;
}

// The digits of a value below 2^32 before `first`; `end` is where the whole
// number ends, so a zero value writes "0" only when no digit precedes it.
template <class Unit>
inline UINT8* PrependSmallDecimal(UINT32 small, UINT8* first, const UINT8* end) {
  while (small >= 100) {
    first = PrependPair<Unit>(first, small % 100);
    small /= 100;
  }
  if (small >= 10) {
    first = PrependPair<Unit>(first, small);
  } else if (small != 0 || first == end) {
    first = PrependDigit<Unit>(first, small);
  }
  return first;
}

// Grouped or not, the leading digits (below 2^32) are written by one piece of code.
template <class Unit>
inline UINT8* WriteDecimal(UINT64 value, UINT8* end, bool grouped) {
  UINT8* first = end;
  if (grouped) {
    while (value >= 1000) {
      const UINT32 group = static_cast<UINT32>(value % 1000);
      value /= 1000;
      first = PrependPair<Unit>(first, group % 100);
      first = PrependDigit<Unit>(first, group / 100);
      first -= sizeof(Unit);
      StoreUnit<Unit>(first, ',');
    }
  } else {
    // 64-bit divisions only while the value needs them.
    while (value > 0xFFFFFFFFULL) {
      first = PrependPair<Unit>(first, static_cast<UINT32>(value % 100));
      value /= 100;
    }
  }
  return PrependSmallDecimal<Unit>(static_cast<UINT32>(value), first, end);
}

template <class Unit>
inline UINT8* WriteHex(UINT64 value, UINT8* end) {
  UINT8* first = end;
  do {
    first = PrependDigit<Unit>(first, value & 0xF);
    value >>= 4;
  } while (value != 0);
  return first;
}

enum class DigitForm { kDecimal, kGrouped, kHex };

// `count` copies of `character` from `at`, one unit at a time: the fills of a
// field that fits are bounded by the room left and mostly a few characters, and
// this loop is smaller and, for those, faster than a call to FillCharacters.
template <class Out>
FORMAT_ALWAYS_INLINE UINT8* FillFitting(UINT8* at, UINTN count, UINT16 character) {
#pragma clang loop vectorize(disable) unroll(disable)
  for (UINTN i = 0; i < count; ++i) StoreUnit<Out>(at + i * sizeof(Out), character);
  return at + count * sizeof(Out);
}

// The parts of an integer field, in order: `before` spaces, the sign (if
// any), `zeros`, `digits` digits of `magnitude` in `form`, `after` spaces.
struct IntegerField {
  UINT64 magnitude;
  UINTN before;
  UINTN zeros;
  UINTN digits;
  UINTN after;
  UINT16 sign;
  DigitForm form;
};

template <class Out>
void LayOutInteger(OutputSink<Out>& out, UINTN attributes, UINTN width, UINTN precision, UINT16 conversion,
                   UINT64 slot);

// A field cut by the end of the buffer, or counted: each part clamped to the
// room left. The digits are laid out in a scratch, as a field of their own
// that fits, and copied from there.
template <class Out>
__attribute__((noinline)) FORMAT_COLD void EmitIntegerCut(OutputSink<Out>& out, const IntegerField& field) {
  out.Fill(field.before, ' ');
  if (field.sign != 0) out.Put(field.sign);
  out.Fill(field.zeros, '0');
  if (field.digits != 0 && out.HasRoom()) {
    UINT8 scratch[kScratchCharacters * sizeof(Out)];
    OutputSink<Out> digits{scratch, scratch + sizeof(scratch), 0};
    const UINTN grouped = field.form == DigitForm::kGrouped ? FORMAT_GROUP_COMMAS : 0;
    LayOutInteger(digits, FORMAT_LONG_VALUE | grouped, 0, 1, field.form == DigitForm::kHex ? 'x' : 'u',
                  field.magnitude);
    out.Copy(scratch, field.digits, sizeof(Out));
  }
  out.Fill(field.after, ' ');
}

// An integer directive from the attributes, width and precision its flags
// gave: the sign and magnitude worked out per conversion, then width fill,
// sign, zero fill up to the precision, digits and trailing width fill. A field
// that fits (the common case) is written straight into the output; one that
// does not, or a counting sink, takes the cut path.
template <class Out>
__attribute__((noinline)) void LayOutInteger(OutputSink<Out>& out, UINTN attributes, UINTN width, UINTN precision,
                                             UINT16 conversion, UINT64 slot) {
  const bool isLong = (attributes & FORMAT_LONG_VALUE) != 0;
  // Signs asked for by flags; "%u" drops "+", "%p" drops both.
  UINT16 sign = (attributes & FORMAT_SIGN_PLUS) != 0 ? '+' : (attributes & FORMAT_SIGN_SPACE) != 0 ? ' ' : 0;
  bool zeroFill = (attributes & FORMAT_ZERO_FILL) != 0;
  UINT64 magnitude;
  DigitForm form;
  UINTN digits;
  if (conversion == 'd' || conversion == 'u') {
    if (conversion == 'd') {
      // Without the long flag the slot holds a signed 32-bit value.
      const INT64 value = isLong ? static_cast<INT64>(slot) : static_cast<INT64>(static_cast<INT32>(slot));
      magnitude = static_cast<UINT64>(value);
      if (value < 0) {
        sign = '-';
        magnitude = 0 - magnitude;  // -INT64_MIN has no positive twin: negate as unsigned
      }
    } else {
      magnitude = isLong ? slot : slot & 0xFFFFFFFFULL;
      if (sign == '+') sign = (attributes & FORMAT_SIGN_SPACE) != 0 ? ' ' : 0;
    }
    if ((attributes & FORMAT_GROUP_COMMAS) != 0) {
      // Grouping needs a precision of 1, so the value is never dropped.
      zeroFill = false;
      precision = 1;
      form = DigitForm::kGrouped;
      digits = GroupedDigits(magnitude);
    } else {
      form = DigitForm::kDecimal;
      digits = DecimalDigits(magnitude);
    }
  } else {
    // Hexadecimal is never negated: a 32-bit value keeps its low 32 bits.
    if (conversion == 'p') {
      sign = 0;
      magnitude = slot;
    } else {
      magnitude = isLong ? slot : slot & 0xFFFFFFFFULL;
    }
    if (conversion != 'x') zeroFill = true;
    form = DigitForm::kHex;
    digits = HexDigits(magnitude);
  }
  // A zero value with a precision of 0 has no digit at all.
  if (magnitude == 0 && precision == 0) digits = 0;
  const UINTN signs = sign != 0 ? 1 : 0;
  const UINTN count = digits + signs;
  precision += signs;
  const UINTN alignment = attributes & (FORMAT_HAS_WIDTH | FORMAT_LEFT_ALIGN);
  if (alignment == FORMAT_HAS_WIDTH && zeroFill && (attributes & FORMAT_HAS_PRECISION) == 0) precision = width;
  if (precision < count) precision = count;

  // Fill counts are differences modulo 2^64 read as signed: a width below the field fills nothing.
  const UINTN zeros = static_cast<INTN>(precision - count) > 0 ? precision - count : 0;
  const UINTN fill = static_cast<INTN>(width - precision) > 0 ? width - precision : 0;
  const UINTN before = alignment == FORMAT_HAS_WIDTH ? fill : 0;
  const UINTN after = alignment == (FORMAT_HAS_WIDTH | FORMAT_LEFT_ALIGN) ? fill : 0;
  // The fills and the zeros are each below 2^63 (and one fill is 0), so only
  // adding the characters themselves can wrap.
  UINTN total;
  if (__builtin_add_overflow(before + after + zeros, count, &total) || total > out.Room()) {
    EmitIntegerCut(out, IntegerField{magnitude, before, zeros, digits, after, sign, form});
    return;
  }
  UINT8* to = FillFitting<Out>(out.position, before, ' ');
  if (sign != 0) {
    StoreUnit<Out>(to, sign);
    to += sizeof(Out);
  }
  to = FillFitting<Out>(to, zeros, '0');
  to += digits * sizeof(Out);
  if (digits != 0) {
    if (form == DigitForm::kHex) {
      WriteHex<Out>(magnitude, to);
    } else {
      WriteDecimal<Out>(magnitude, to, form == DigitForm::kGrouped);
    }
  }
  out.position = FillFitting<Out>(to, after, ' ');
}

// "%d" or "%u" without flags, width or precision: its digits (and a "-")
// straight into the output when they fit. False when they do not, or when
// counting: the general layout then takes the directive.
template <class Out>
inline bool EmitPlainDecimal(OutputSink<Out>& out, UINT16 conversion, UINT64 slot) {
  UINT32 value = static_cast<UINT32>(slot);  // a 32-bit value and its magnitude fit 32 bits
  const bool negative = conversion == 'd' && static_cast<INT32>(value) < 0;
  if (negative) value = 0 - value;
  const UINTN digits = DecimalDigits(value);
  if (digits + (negative ? 1 : 0) > out.Room()) return false;
  if (negative) out.Put('-');
  out.position += digits * sizeof(Out);
  PrependSmallDecimal<Out>(value, out.position, out.position);
  return true;
}

}  // namespace format_engine
