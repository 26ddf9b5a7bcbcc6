// %r %g %t: status names and fallbacks, GUIDs and times read from any address.
#include "tests/format/format_test_support.h"

#include "firmware/uefi_status.h"

namespace format_tests {
namespace {

// Covers the directives that turn a status, a GUID or a time into text. A status sits in the slot
// itself, while the other two are read through a pointer and have their own replacement text for
// null. The rows show that the finished text then follows the width and precision rules of
// strings. kError is the top bit of the 64-bit status, which the tests combine with a code to form
// an error.
constexpr UINT64 kError = 0x8000000000000000ULL;

// A name needs the whole 64-bit value to match. Anything else prints its low 32 bits as eight
// hexadecimal digits: 0x8000000100000003 ends in 3 but has a stray bit, so it gives "00000003" and
// not "Unsupported". The error bit alone is not "Success" either.
TEST(StatusDirective, NamesAndTheirBoundaries) {
  ExpectTable({
      {"%r", {0}, "Success"},
      {"%r", {1}, "Warning Unknown Glyph"},
      {"%r", {4}, "Warning Buffer Too Small"},
      {"%r", {5}, "Warning Stale Data"},
      {"%r", {6}, "00000006"},
      {"%r", {kError | 0}, "00000000"},
      {"%r", {kError | 1}, "Load Error"},
      {"%r", {EFI_UNSUPPORTED}, "Unsupported"},
      {"%r", {EFI_NOT_READY}, "Not Ready"},
      {"%r", {kError | 29}, "Reserved (29)"},
      {"%r", {kError | 30}, "Reserved (30)"},
      {"%r", {kError | 33}, "Compromised Data"},
      {"%r", {kError | 34}, "00000022"},
      {"%r", {0x123456789ULL}, "23456789"},
      {"%r", {0x8000000100000003ULL}, "00000003"},
      {"%r", {0x80000003ULL}, "80000003"},
      {"%r", {~0ULL}, "FFFFFFFF"},
  });
}

TEST(StatusDirective, EveryNameInOrder) {
  // clang-format off
  const char *const names[] = {
      "Success", "Warning Unknown Glyph", "Warning Delete Failure", "Warning Write Failure",
      "Warning Buffer Too Small", "Warning Stale Data", "Load Error", "Invalid Parameter", "Unsupported",
      "Bad Buffer Size", "Buffer Too Small", "Not Ready", "Device Error", "Write Protected", "Out of Resources",
      "Volume Corrupt", "Volume Full", "No Media", "Media changed", "Not Found", "Access Denied", "No Response",
      "No mapping", "Time out", "Not started", "Already started", "Aborted", "ICMP Error", "TFTP Error",
      "Protocol Error", "Incompatible Version", "Security Violation", "CRC Error", "End of Media",
      "Reserved (29)", "Reserved (30)", "End of File", "Invalid Language", "Compromised Data"};
  // clang-format on
  for (UINT64 entry = 0; entry < 39; ++entry) {
    // Entries 0 to 5 are the plain values; from 6 on the code restarts at 1 with the error bit
    // set. Entry 6 is error 1, "Load Error", and entry 38 is error 33, "Compromised Data". A name
    // added to the list needs the loop bound raised as well.
    const UINT64 status = entry <= 5 ? entry : (kError | (entry - 5));
    ExpectRendersInAllWidths({"%r", {status}, names[entry]});
  }
}

// The fallback digits are treated as text, not as a number: a precision of 3 keeps the first three
// characters, "000", and the "0" flag pads with spaces. "Warning Delete Failure" is longer than
// its width of 20 and stays whole.
TEST(StatusDirective, FieldLayoutAndInertFlags) {
  ExpectTable({
      {"%012r|", {6}, "    00000006|"},
      {"%+r", {6}, "00000006"},
      {"% ,lr", {6}, "00000006"},
      {"%.3r|", {0}, "Suc|"},
      {"%.10r|", {0}, "   Success|"},
      {"%.3r|", {6}, "000|"},
      {"%20r|", {EFI_UNSUPPORTED}, "         Unsupported|"},
      {"%-20r|", {2}, "Warning Delete Failure|"},
      {"%-12r|", {0}, "Success     |"},
      {"%r %r", {0, EFI_NOT_READY}, "Success Not Ready"},
  });
}

// The GUID whose bytes in memory are 61 DF E4 8B CA 93 D2 11 AA 0D 00 E0 98 03 2B 8C.
constexpr UINT8 kGuidBytes[16] = {0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11,
                                  0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C};
// The first three groups are little-endian numbers, so bytes 61 DF E4 8B read as 8BE4DF61. The
// last eight bytes appear in memory order.
constexpr char kGuidText[] = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C";

TEST(GuidDirective, RendersFromBytesInMemoryAtAnyAddress) {
  // One byte past an aligned start: members must be read without alignment.
  alignas(8) UINT8 storage[20];
  UINT8* odd = storage + 1;
  std::memcpy(odd, kGuidBytes, 16);
  // The text has 36 characters. "%-40.38g" therefore gets two spaces in front from the precision
  // and two behind from the width.
  ExpectTable({
      {"%g", {Pointer(odd)}, kGuidText},
      {"%40g|", {Pointer(odd)}, std::string("    ") + kGuidText + "|"},
      {"%.3g", {Pointer(odd)}, "8BE"},
      {"%.40g|", {Pointer(odd)}, std::string("    ") + kGuidText + "|"},
      {"%-40.38g|", {Pointer(odd)}, std::string("  ") + kGuidText + "  |"},
      {"%+0,g", {Pointer(odd)}, kGuidText},
      {"%g", {0}, "<null guid>"},
      {"%-12g|", {0}, "<null guid> |"},
  });
  // This overwrites the bytes that odd points to, so it must come after the table. The same GUID
  // at an aligned address has to give the same text.
  std::memcpy(storage, kGuidBytes, 16);
  ExpectRendersInAllWidths({"%g", {Pointer(storage)}, kGuidText});

  EFI_GUID zero{};
  // The null text depends on the pointer, not on the contents: a GUID of zeros is printed in full.
  ExpectRendersInAllWidths({"%g", {Pointer(&zero)}, "00000000-0000-0000-0000-000000000000"});
}

TEST(GuidDirective, CutBySmallCapacity) {
  for (const Widths& widths : kAllWidths) {
    SCOPED_TRACE(widths.name);
    // Ten characters hold nine and the terminator, so the cut falls inside the GUID, just after
    // its first hyphen.
    Rendering rendering = Render(u"%g", {Pointer(kGuidBytes)}, widths, 10);
    EXPECT_EQ(rendering.result, 9u);
    EXPECT_EQ(Narrow(rendering.text), "8BE4DF61-");
  }
}

// Members not passed in stay zero, and values are stored without a range check, which the test of
// the widest members relies on. The order is year first, unlike the printed month/day/year.
EFI_TIME MakeTime(UINT16 year, UINT8 month, UINT8 day, UINT8 hour, UINT8 minute) {
  EFI_TIME time{};
  time.Year = year;
  time.Month = month;
  time.Day = day;
  time.Hour = hour;
  time.Minute = minute;
  return time;
}

TEST(TimeDirective, RendersEveryMemberInFull) {
  EFI_TIME ordinary = MakeTime(2024, 3, 7, 9, 5);
  // Field widths are minimums: each member at its largest value prints all its digits, and no
  // calendar check replaces them.
  EFI_TIME widest = MakeTime(65535, 255, 255, 255, 255);
  EFI_TIME zero{};
  EFI_TIME trailing = MakeTime(2024, 3, 7, 9, 5);
  // These members are not printed, so this time must give the same text as ordinary.
  trailing.Second = 59;
  trailing.Nanosecond = 999999999;
  trailing.TimeZone = -60;
  trailing.Daylight = 3;
  alignas(8) UINT8 storage[24];
  // An offset of 3 leaves the multi-byte members, such as Year, misaligned.
  std::memcpy(storage + 3, &ordinary, sizeof ordinary);
  ExpectTable({
      {"%t", {Pointer(&ordinary)}, "03/07/2024  09:05"},
      {"%t", {Pointer(&widest)}, "255/255/65535  255:255"},
      {"%t", {Pointer(&zero)}, "00/00/0000  00:00"},
      {"%t", {Pointer(&trailing)}, "03/07/2024  09:05"},
      {"%t", {Pointer(storage + 3)}, "03/07/2024  09:05"},
      {"%t", {0}, "<null time>"},
      {"%20t|", {Pointer(&ordinary)}, "   03/07/2024  09:05|"},
      {"%.10t|", {Pointer(&ordinary)}, "03/07/2024|"},
  });
}

TEST(ValueDirectives, NestedRenderingLeavesTheOuterCallIntact) {
  // Directives before and after each nested rendering keep their arguments and positions.
  EFI_TIME time = MakeTime(2024, 3, 7, 9, 5);
  // The slots mix plain integers with statuses and pointers, so a value directive that took more
  // or less than one slot would shift what follows. In the last row none of the three codes has a
  // name, so three fallbacks run back to back; error 40 prints as 00000028.
  ExpectTable({
      {"%5d[%r]%-4d|%g|%x",
       {1, 6, 2, Pointer(kGuidBytes), 0xAB},
       std::string("    1[00000006]2   |") + kGuidText + "|AB"},
      {"%,d %t %,d", {1234, Pointer(&time), 5678}, "1,234 03/07/2024  09:05 5,678"},
      {"%r%r%r",
       {6, 7, kError | 40},
       "0000000600000007"
       "00000028"},
  });
}

}  // namespace
}  // namespace format_tests
