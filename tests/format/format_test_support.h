// Helpers for the engine's table-driven tests: render a format with argument
// slots laid out exactly as a firmware caller's variadic list.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "format/format.h"

namespace format_tests {

using Slots = std::vector<UINT64>;

// A Microsoft x64 argument list is a cursor over 64-bit slots: hand the engine
// a pointer to our own array of slots.
inline VA_LIST AsArgumentList(const Slots& slots) {
  return reinterpret_cast<VA_LIST>(const_cast<UINT64*>(slots.data()));
}

inline UINT64 Pointer(const void* pointer) { return reinterpret_cast<UINT64>(pointer); }

// The four pairings of format width and output width.
struct Widths {
  bool wideFormat;
  bool wideOutput;
  const char* name;
};
inline constexpr Widths kAllWidths[] = {
    {true, true, "16-bit format, 16-bit output"},
    {false, false, "8-bit format, 8-bit output"},
    {false, true, "8-bit format, 16-bit output"},
    {true, false, "16-bit format, 8-bit output"},
};

inline std::u16string Widen(const std::string& text) {
  std::u16string wide;
  for (unsigned char c : text) wide.push_back(c);
  return wide;
}

// Low bytes of 16-bit text, as an 8-bit output receives them.
inline std::string Narrow(const std::u16string& text) {
  std::string narrow;
  for (char16_t c : text) narrow.push_back(static_cast<char>(c & 0xFF));
  return narrow;
}

// The result of one call: the returned count and the buffer's text up to the
// terminator the call wrote at that count (units widened to 16 bits).
struct Rendering {
  UINTN result;
  std::u16string text;
  bool terminated;  // a zero unit sits right after the returned count
};

// Renders into a buffer of `capacity` characters with guard units after it;
// fails the test if anything lands outside [0, capacity).
inline Rendering Render(const std::u16string& format, const Slots& slots, Widths widths, UINTN capacity = 4096,
                        UINTN extraOptions = 0) {
  constexpr UINTN kGuard = 16;
  constexpr UINT16 kGuardUnit = 0xA5A5;
  const UINTN unit = widths.wideOutput ? 2 : 1;
  std::vector<UINT8> memory((capacity + 2 * kGuard) * unit, 0xA5);
  UINT8* buffer = memory.data() + kGuard * unit;

  std::vector<UINT16> wideFormat(format.begin(), format.end());
  wideFormat.push_back(0);
  std::string narrowFormat = Narrow(format);
  const void* formatPointer =
      widths.wideFormat ? static_cast<const void*>(wideFormat.data()) : static_cast<const void*>(narrowFormat.c_str());
  UINTN options =
      extraOptions | (widths.wideFormat ? FORMAT_INPUT_WIDE : 0) | (widths.wideOutput ? FORMAT_OUTPUT_WIDE : 0);

  Rendering rendering{FormatBufferArgs(buffer, capacity, options, formatPointer, AsArgumentList(slots)), {}, false};
  auto unitAt = [&](UINTN i) -> UINT16 {
    if (unit == 1) return memory[i];
    UINT16 value;
    std::memcpy(&value, memory.data() + 2 * i, 2);
    return value;
  };
  for (UINTN i = 0; i < kGuard; ++i) {
    EXPECT_EQ(unitAt(i) & (unit == 1 ? 0xFF : 0xFFFF), kGuardUnit & (unit == 1 ? 0xFF : 0xFFFF))
        << "write before the buffer at guard " << i;
    EXPECT_EQ(unitAt(kGuard + capacity + i) & (unit == 1 ? 0xFF : 0xFFFF), kGuardUnit & (unit == 1 ? 0xFF : 0xFFFF))
        << "write past the buffer at guard " << i;
  }
  if (rendering.result < capacity) {
    for (UINTN i = 0; i < rendering.result; ++i) rendering.text.push_back(unitAt(kGuard + i));
    rendering.terminated = unitAt(kGuard + rendering.result) == 0;
  }
  return rendering;
}

// Count-only result for the same call, with no buffer at all.
inline UINTN CountOnly(const std::u16string& format, const Slots& slots, Widths widths) {
  std::vector<UINT16> wideFormat(format.begin(), format.end());
  wideFormat.push_back(0);
  std::string narrowFormat = Narrow(format);
  const void* formatPointer =
      widths.wideFormat ? static_cast<const void*>(wideFormat.data()) : static_cast<const void*>(narrowFormat.c_str());
  UINTN options =
      FORMAT_COUNT_ONLY | (widths.wideFormat ? FORMAT_INPUT_WIDE : 0) | (widths.wideOutput ? FORMAT_OUTPUT_WIDE : 0);
  return FormatBufferArgs(nullptr, 0, options, formatPointer, AsArgumentList(slots));
}

// One row of a behaviour table: format, argument slots, expected text.
struct Case {
  std::string format;
  Slots slots;
  std::string expected;
};

inline std::ostream& operator<<(std::ostream& out, const Case& c) { return out << '"' << c.format << '"'; }

// Checks a row in every width pairing (ASCII rows render the same in all four),
// and that count-only agrees with the written length.
inline void ExpectRendersInAllWidths(const Case& row) {
  for (const Widths& widths : kAllWidths) {
    SCOPED_TRACE(std::string("format \"") + row.format + "\", " + widths.name);
    Rendering rendering = Render(Widen(row.format), row.slots, widths);
    EXPECT_EQ(Narrow(rendering.text), row.expected);
    EXPECT_TRUE(rendering.text == Widen(row.expected)) << "a character carries a high byte";
    EXPECT_EQ(rendering.result, row.expected.size());
    EXPECT_TRUE(rendering.terminated);
    EXPECT_EQ(CountOnly(Widen(row.format), row.slots, widths), row.expected.size());
  }
}

inline void ExpectTable(std::initializer_list<Case> table) {
  for (const Case& row : table) ExpectRendersInAllWidths(row);
}

// Rendering with 16-bit format and output, the console's pairing.
inline std::u16string Render16(const std::u16string& format, const Slots& slots, UINTN capacity = 4096) {
  return Render(format, slots, kAllWidths[0], capacity).text;
}

inline constexpr UINT64 kMinus(UINT64 magnitude) { return 0 - magnitude; }

}  // namespace format_tests
