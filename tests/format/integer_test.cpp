// %d %u %x %X %p: values, signs, widths, precisions, zero fill and grouping.
#include "tests/format/format_test_support.h"

namespace format_tests {
namespace {

// Pins how the engine turns 64-bit argument slots into integer text. Each test hands rows to
// ExpectTable or ExpectRendersInAllWidths, which render them in four width pairings and check that
// a count-only call returns the same length. Slots hold raw bits: kMinus(7) stores 2^64 - 7, and
// it is the directive that decides whether 32 or 64 of those bits count and whether they carry a
// sign. The later tests combine flags, where precedence matters more than each flag alone.
constexpr UINT64 kInt64Min = 0x8000000000000000ULL;
constexpr UINT64 kAllOnes = ~0ULL;

// Without "l" the value is the low 32 bits of the slot, so 3000000000 prints as 3000000000 - 2^32
// = -1294967296. An explicit precision of 0 removes the digit of a zero value but keeps its sign
// and width, while a bare "." still prints "0".
TEST(IntegerDirectives, DecimalValuesAndZero) {
  ExpectTable({
      {"%d", {0}, "0"},
      {"%d", {7}, "7"},
      {"%d", {kMinus(7)}, "-7"},
      {"%d", {2147483647}, "2147483647"},
      {"%d", {0x80000000}, "-2147483648"},
      {"%d", {3000000000ULL}, "-1294967296"},
      {"%d", {0x100000005ULL}, "5"},  // only the low 32 bits of the slot
      {"%ld", {kInt64Min}, "-9223372036854775808"},
      {"%ld", {0x7FFFFFFFFFFFFFFFULL}, "9223372036854775807"},
      {"%Ld", {kMinus(1)}, "-1"},
      {"%u", {kMinus(1)}, "4294967295"},
      {"%lu", {kMinus(1)}, "18446744073709551615"},
      {"%lu", {10000000000000000000ULL}, "10000000000000000000"},
      {"%.0d", {0}, ""},
      {"%.d", {0}, "0"},
      {"%+.0d|", {0}, "+|"},
      {"%05.0d|", {0}, "     |"},
      {"% .0d", {0}, " "},
      {"%.0u", {0}, ""},
      {"%.0x", {0}, ""},
      {"%.0p", {0}, ""},
      {"%.0d", {5}, "5"},
  });
}

// Tests both sides of each change in digit count. With digits = 3, power is 100 and the rows are
// 999 and 100.
TEST(IntegerDirectives, EveryPowerOfTenBoundary) {
  UINT64 power = 1;
  // Stops at 19 because 20 nines do not fit in 64 bits; the final power, 10^19, still does.
  for (int digits = 1; digits <= 19; ++digits) {
    ExpectRendersInAllWidths({"%lu", {power * 10 - 1}, std::string(digits, '9')});
    ExpectRendersInAllWidths({"%lu", {power}, "1" + std::string(digits - 1, '0')});
    power *= 10;
  }
}

// A sign counts towards the width and stands before the zeros: -12 in "%05d" is "-0012". Width
// pads but never cuts, and a second precision replaces the first.
TEST(IntegerDirectives, WidthPrecisionAndZeroFill) {
  // Zero fill gives way to "-" and to a precision. In "%08.3d", -42 becomes "-042" first and then
  // gets four spaces, not zeros.
  ExpectTable({
      {"%5d", {42}, "   42"},
      {"%-5d|", {42}, "42   |"},
      {"%05d", {kMinus(12)}, "-0012"},
      {"%5.3d", {7}, "  007"},
      {"%05.3d|", {7}, "  007|"},
      {"%0.3d|", {7}, "007|"},
      {"%-08X|", {0x12}, "12      |"},
      {"%08.3d", {kMinus(42)}, "    -042"},
      {"% 08d", {42}, " 0000042"},
      {"%+08x", {0xAB}, "+00000AB"},
      {"%-08d", {kMinus(42)}, "-42     "},
      {"%2d", {12345}, "12345"},
      {"%5.2.3d|", {7}, "  007|"},
      {"%5-0d|", {7}, "7|"},  // "0" after another flag is a new width of 0
      {"%0d", {7}, "7"},
      {"%00005d", {7}, "00007"},
  });
}

// "+" wins over a space in either order. The unsigned directives differ: %u ignores "+" but
// honours the space, %x and %X take "+", and %p takes neither.
TEST(IntegerDirectives, SignFlagsPerDirective) {
  ExpectTable({
      {"%+d", {5}, "+5"},
      {"% d", {5}, " 5"},
      {"%+ d", {5}, "+5"},
      {"% +d", {5}, "+5"},
      {"%+d", {kMinus(5)}, "-5"},
      {"% d", {kMinus(5)}, "-5"},
      {"% u", {5}, " 5"},
      {"%+u", {5}, "5"},
      {"%+u", {kMinus(1)}, "4294967295"},
      {"% u", {kMinus(1)}, " 4294967295"},
      {"%+x", {5}, "+5"},
      {"%+X", {5}, "+5"},
      {"%+p", {0x12}, "12"},
      {"% p", {0x12}, "12"},
  });
}

// Digits are upper case for both %x and %X. %X fills its width with zeros without a "0" flag, and
// so does %p unless "-" asks for trailing spaces. %p reads the whole slot without "l", where %x
// keeps only 32 bits.
TEST(IntegerDirectives, HexadecimalIsNeverNegated) {
  ExpectTable({
      {"%x", {255}, "FF"},
      {"%X", {255}, "FF"},
      {"%8x", {255}, "      FF"},
      {"%8X", {255}, "000000FF"},
      {"%08x", {255}, "000000FF"},
      {"%x", {kMinus(1)}, "FFFFFFFF"},
      {"%+x", {kMinus(1)}, "+FFFFFFFF"},
      {"% x", {kMinus(1)}, " FFFFFFFF"},
      {"%lx", {kMinus(1)}, "FFFFFFFFFFFFFFFF"},
      {"%x", {0x123456789ULL}, "23456789"},
      {"%lx", {0x123456789ULL}, "123456789"},
      {"%x", {0x80000000}, "80000000"},
      {"%.5x", {0xAB}, "000AB"},
      {"%x", {0xABCDEF}, "ABCDEF"},
      {"%x", {0}, "0"},
      {"%p", {0x1234}, "1234"},
      {"%10p", {0x1234}, "0000001234"},
      {"%-10p|", {0x1234}, "1234      |"},
      {"%p", {kAllOnes}, "FFFFFFFFFFFFFFFF"},
      {"%p", {0xFEDCBA9876543210ULL}, "FEDCBA9876543210"},
  });
}

// Grouping applies to decimal only; hexadecimal rows keep their zero fill and precision as if the
// comma were absent. In decimal it turns both off: "%,08d" of -1234 gives the six characters
// "-1,234" behind two spaces.
TEST(IntegerDirectives, CommaGrouping) {
  ExpectTable({
      {"%,d", {1234567}, "1,234,567"},
      {"%,d", {kMinus(1234567)}, "-1,234,567"},
      {"%,d", {1000}, "1,000"},
      {"%,d", {999}, "999"},
      {"%,d", {100}, "100"},
      {"%,d", {10}, "10"},
      {"%,d", {0}, "0"},
      {"%,d", {123456}, "123,456"},
      {"%,d", {12345}, "12,345"},
      {"%,010d", {1234567}, " 1,234,567"},
      {"%,5.3d|", {7}, "    7|"},
      {"%,.0d|", {0}, "0|"},  // grouping drops the precision, so zero still shows
      {"%,x", {0x123456}, "123456"},
      {"%,08X", {0xABC}, "00000ABC"},
      {"%,.5x", {0xAB}, "000AB"},
      {"%,08d", {kMinus(1234)}, "  -1,234"},
      {"%,.5d", {12}, "12"},
      {"%,u", {kMinus(1)}, "4,294,967,295"},
      {"%,lu", {kMinus(1)}, "18,446,744,073,709,551,615"},
      {"%,ld", {kInt64Min}, "-9,223,372,036,854,775,808"},
      {"%+,d", {1234}, "+1,234"},
      {"% ,d", {1234}, " 1,234"},
      {"%-12,d|", {1234567}, "1,234,567   |"},
      {"%9,d|", {123456}, "  123,456|"},  // whole groups: no comma before the first
      {"%12,d|", {kMinus(123456789)}, "-123,456,789|"},
  });
}

// Slots for "*" come before the value, in format order. In the last row 3 is the width, 1 the
// value and 2 belongs to the next directive, which gives "  1" and then "2".
TEST(IntegerDirectives, StarReadsWholeSlots) {
  ExpectTable({
      {"%*d|", {6, 42}, "    42|"},
      {"%.*d|", {4, 42}, "0042|"},
      {"%*d", {2, 12345}, "12345"},
      {"%*.*d|", {6, 4, 42}, "  0042|"},
      {"%-*d|", {4, 7}, "7   |"},
      {"%*5d|", {3, 7}, "    7|"},       // a later number overwrites, both slots consumed
      {"%*d|", {kMinus(6), 42}, "42|"},  // 2^64 - 6 neither fills nor left-aligns
      {"%-*d|", {kMinus(6), 42}, "42|"},
      {"%5.*d|", {kMinus(1), 42}, "      42|"},  // 5 - (2^64 - 1) is 6 modulo 2^64
      {"%.*d|", {kMinus(1), 42}, "42|"},
      {"%*d%d", {3, 1, 2}, "  12"},
  });
}

// The values differ from each other, so a slot skipped or read twice changes the text. A 64-bit
// "%ld" still takes one slot, like the 32-bit directives.
TEST(IntegerDirectives, ArgumentsAreConsumedInOrder) {
  ExpectTable({
      {"%d %u %x %X %p %ld", {1, 2, 3, 4, 5, 6}, "1 2 3 4 5 6"},
      {"[%d][%5d][%-5d]", {kMinus(1), 22, 333}, "[-1][   22][333  ]"},
  });
}

}  // namespace
}  // namespace format_tests
