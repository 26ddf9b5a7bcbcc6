// libFuzzer target for the formatting engine. One input describes a format and
// the values behind its arguments; every input is rendered with both format
// widths, both output widths, count-only and several capacities, and the
// results are checked against each other rather than against expected text.
//
// Input layout:
//   byte 0, 1    the smaller capacity to try (little-endian, reduced modulo the ample one)
//   format       bytes up to the first zero byte; 0xFE h l is the 16-bit unit h*256+l
//   value pool   bytes drawn in order for argument slots and argument texts
//
// The harness reads the directive grammar itself so that every pointer-taking
// directive gets a pointer into a buffer of ours (or null): texts live in heap
// blocks that end exactly where their data ends, so AddressSanitizer sees any
// read past them. A slot the harness did not plan for is read past the end of
// the slot block, which AddressSanitizer reports as well.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "format/format.h"

namespace {

constexpr size_t kAmpleCapacity = 8192;  // longer renderings are compared cut at this capacity
constexpr size_t kGuardBytes = 64;
constexpr uint8_t kGuardByte = 0xA5;
constexpr uint8_t kUntouchedByte = 0x5A;
constexpr uint8_t kWideUnitEscape = 0xFE;
constexpr size_t kLongestText = 48;
constexpr uint64_t kLongestUnterminatedText = 64;

[[noreturn]] void Fail(const char* what, size_t a = 0, size_t b = 0) {
  std::fprintf(stderr, "format fuzzer: %s (%zu, %zu)\n", what, a, b);
  std::abort();
}

void Check(bool ok, const char* what, size_t a = 0, size_t b = 0) {
  if (!ok) Fail(what, a, b);
}

// Hands out input bytes in order; zeros once the input is used up.
struct Pool {
  const uint8_t* data;
  size_t size;
  size_t at = 0;

  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint16_t Unit() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint64_t Word() {
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i) word |= static_cast<uint64_t>(Byte()) << (8 * i);
    return word;
  }
};

// Heap blocks behind the pointer arguments of one rendering, each sized exactly.
struct Arena {
  std::vector<std::unique_ptr<uint8_t[]>> blocks;

  uint8_t* Block(size_t bytes) {
    blocks.emplace_back(new uint8_t[bytes]);
    return blocks.back().get();
  }
};

// Bytes of a block whose data starts one byte in when `misaligned`, so that it
// still ends exactly at the last byte of data.
uint8_t* DataBlock(Arena& arena, size_t bytes, bool misaligned) {
  return arena.Block(bytes + (misaligned ? 1 : 0)) + (misaligned ? 1 : 0);
}

// A text argument: null, a terminated text, or (when the directive's precision
// is known and small) exactly `precision` units with no terminator, of which
// the engine may examine no more than the precision.
template <class Unit>
uint64_t TextArgument(Pool& pool, Arena& arena, bool hasPrecision, uint64_t precision) {
  const uint8_t selector = pool.Byte();
  if ((selector & 7) == 0) return 0;
  const bool unterminated = hasPrecision && precision <= kLongestUnterminatedText && (selector & 8) != 0;
  const size_t units = unterminated ? static_cast<size_t>(precision) : pool.Byte() % kLongestText + 1;
  uint8_t* text = DataBlock(arena, units * sizeof(Unit), (selector & 16) != 0 && sizeof(Unit) == 2);
  for (size_t i = 0; i < units; ++i) {
    Unit unit = sizeof(Unit) == 2 ? static_cast<Unit>(pool.Unit()) : static_cast<Unit>(pool.Byte());
    if (!unterminated && i + 1 == units) unit = 0;
    std::memcpy(text + i * sizeof(Unit), &unit, sizeof(Unit));
  }
  return reinterpret_cast<uint64_t>(text);
}

// %g reads a whole EFI_GUID; %t reads Year to Minute only, the first six bytes.
uint64_t ValueArgument(Pool& pool, Arena& arena, size_t bytes) {
  const uint8_t selector = pool.Byte();
  if ((selector & 7) == 0) return 0;
  uint8_t* value = DataBlock(arena, bytes, (selector & 8) != 0);
  for (size_t i = 0; i < bytes; ++i) value[i] = pool.Byte();
  return reinterpret_cast<uint64_t>(value);
}

// Walks the format by the directive grammar and draws one slot for every
// argument that a directive takes, in order.
template <class Unit>
std::vector<uint64_t> PlanSlots(const std::vector<Unit>& format, Pool pool, Arena& arena) {
  std::vector<uint64_t> slots;
  size_t i = 0;
  while (format[i] != 0) {
    if (format[i++] != '%') continue;
    bool hasPrecision = false;
    uint64_t precision = 1;
    uint16_t conversion = 0;
    for (;;) {
      const uint16_t ch = format[i];
      if (ch == '.') {
        hasPrecision = true;
      } else if (ch == '-' || ch == '+' || ch == ' ' || ch == ',' || ch == 'l' || ch == 'L') {
      } else if (ch == '*') {
        slots.push_back(pool.Word());
        if (hasPrecision) precision = slots.back();
      } else if (ch >= '0' && ch <= '9') {
        uint64_t number = 0;
        while (format[i] >= '0' && format[i] <= '9') number = number * 10 + (format[i++] - '0');
        if (hasPrecision) precision = number;
        continue;
      } else {
        conversion = ch;
        break;
      }
      ++i;
    }
    if (conversion == 0) break;
    ++i;
    switch (conversion) {
      case 'd':
      case 'u':
      case 'x':
      case 'X':
      case 'p':
      case 'c':
      case 'r': slots.push_back(pool.Word()); break;
      case 's':
      case 'S': slots.push_back(TextArgument<uint16_t>(pool, arena, hasPrecision, precision)); break;
      case 'a': slots.push_back(TextArgument<uint8_t>(pool, arena, hasPrecision, precision)); break;
      case 'g': slots.push_back(ValueArgument(pool, arena, sizeof(EFI_GUID))); break;
      case 't': slots.push_back(ValueArgument(pool, arena, EFI_OFFSET_OF(EFI_TIME, Minute) + 1)); break;
      default: break;
    }
  }
  return slots;
}

struct Rendering {
  size_t result;
  std::vector<uint16_t> units;  // the text up to the result, widened
};

// One call into a buffer of `capacity` characters with guard bytes on both
// sides. Checks what must hold for every call: nothing outside the buffer is
// touched, count-only touches nothing at all, a write ends with a terminator at
// the returned length and leaves the rest of the buffer as it was.
Rendering Render(const void* format, bool wideFormat, bool wideOutput, size_t capacity, bool countOnly,
                 const std::vector<uint64_t>& slots) {
  const size_t unit = wideOutput ? 2 : 1;
  const size_t bufferBytes = capacity * unit;
  std::unique_ptr<uint8_t[]> memory(new uint8_t[bufferBytes + 2 * kGuardBytes]);
  std::memset(memory.get(), kGuardByte, kGuardBytes);
  std::memset(memory.get() + kGuardBytes, kUntouchedByte, bufferBytes);
  std::memset(memory.get() + kGuardBytes + bufferBytes, kGuardByte, kGuardBytes);
  uint8_t* buffer = memory.get() + kGuardBytes;

  // The slot block ends exactly at the last planned slot.
  std::unique_ptr<uint64_t[]> slotBlock(new uint64_t[slots.size() + (slots.empty() ? 1 : 0)]);
  std::copy(slots.begin(), slots.end(), slotBlock.get());
  VA_LIST arguments = reinterpret_cast<VA_LIST>(slotBlock.get());

  const UINTN options = (wideFormat ? FORMAT_INPUT_WIDE : 0) | (wideOutput ? FORMAT_OUTPUT_WIDE : 0) |
                        (countOnly ? FORMAT_COUNT_ONLY : 0);
  Rendering rendering{FormatBufferArgs(capacity == 0 ? nullptr : buffer, capacity, options, format, arguments), {}};

  for (size_t i = 0; i < kGuardBytes; ++i) {
    Check(memory[i] == kGuardByte, "write before the buffer", i, capacity);
    Check(memory[kGuardBytes + bufferBytes + i] == kGuardByte, "write past the buffer", i, capacity);
  }
  if (countOnly) {
    for (size_t i = 0; i < bufferBytes; ++i) Check(buffer[i] == kUntouchedByte, "count-only wrote", i, capacity);
    return rendering;
  }
  Check(rendering.result < capacity, "result not below the capacity", rendering.result, capacity);
  auto unitAt = [&](size_t i) -> uint16_t {
    if (unit == 1) return buffer[i];
    uint16_t value;
    std::memcpy(&value, buffer + 2 * i, 2);
    return value;
  };
  rendering.units.reserve(rendering.result);
  for (size_t i = 0; i < rendering.result; ++i) rendering.units.push_back(unitAt(i));
  Check(unitAt(rendering.result) == 0, "no terminator at the result", rendering.result, capacity);
  for (size_t i = (rendering.result + 1) * unit; i < bufferBytes; ++i) {
    Check(buffer[i] == kUntouchedByte, "write after the terminator", i, rendering.result);
  }
  return rendering;
}

void CheckPrefix(const Rendering& cut, const Rendering& whole, size_t capacity, const char* what) {
  const size_t expected = whole.result < capacity - 1 ? whole.result : capacity - 1;
  Check(cut.result == expected, what, cut.result, expected);
  Check(std::equal(cut.units.begin(), cut.units.end(), whole.units.begin()), what, capacity, whole.result);
}

void CheckLowBytes(const Rendering& narrow, const Rendering& wide) {
  Check(narrow.result == wide.result, "8-bit and 16-bit output lengths differ", narrow.result, wide.result);
  for (size_t i = 0; i < wide.result; ++i) {
    Check(narrow.units[i] == (wide.units[i] & 0xFF), "8-bit output is not the low bytes of the 16-bit one", i, 0);
  }
}

// Renders one format (8-bit or 16-bit) in every way and cross-checks the
// results; returns the ample 16-bit rendering.
template <class Unit>
Rendering Exercise(const std::vector<Unit>& format, const Pool& pool, uint16_t smallCapacitySeed) {
  constexpr bool wideFormat = sizeof(Unit) == 2;
  Arena arena;
  const std::vector<uint64_t> slots = PlanSlots(format, pool, arena);

  const size_t counted16 = Render(format.data(), wideFormat, true, 0, true, slots).result;
  const size_t counted8 = Render(format.data(), wideFormat, false, 7, true, slots).result;
  Check(counted16 == counted8, "count-only differs by output width", counted16, counted8);

  const bool fits = counted16 < kAmpleCapacity;
  const size_t ample = fits ? counted16 + 1 : kAmpleCapacity;
  const Rendering wide = Render(format.data(), wideFormat, true, ample, false, slots);
  const Rendering narrow = Render(format.data(), wideFormat, false, ample, false, slots);
  if (fits) Check(wide.result == counted16, "count-only differs from the written length", counted16, wide.result);
  CheckLowBytes(narrow, wide);

  const size_t small = 1 + smallCapacitySeed % ample;  // in [1, ample]
  CheckPrefix(Render(format.data(), wideFormat, true, small, false, slots), wide, small,
              "16-bit output at a smaller capacity is not a prefix");
  CheckPrefix(Render(format.data(), wideFormat, false, small, false, slots), narrow, small,
              "8-bit output at a smaller capacity is not a prefix");
  return wide;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Pool input{data, size};
  const uint16_t smallCapacitySeed = input.Unit();

  std::vector<uint16_t> wideFormat;
  bool byteSized = true;
  for (uint8_t byte = input.Byte(); byte != 0; byte = input.Byte()) {
    uint16_t unit = byte;
    if (byte == kWideUnitEscape) {
      unit = input.Unit();
      unit = static_cast<uint16_t>(unit << 8 | unit >> 8);  // high byte first reads better in seeds
      if (unit == 0) continue;
    }
    if (unit > 0xFF) byteSized = false;
    wideFormat.push_back(unit);
  }
  wideFormat.push_back(0);
  // The 8-bit format is the low bytes; a zero low byte ends it early.
  std::vector<uint8_t> narrowFormat;
  for (uint16_t unit : wideFormat) {
    narrowFormat.push_back(static_cast<uint8_t>(unit));
    if (narrowFormat.back() == 0) break;
  }

  const Pool values{data + input.at, size - input.at};
  const Rendering fromWide = Exercise(wideFormat, values, smallCapacitySeed);
  const Rendering fromNarrow = Exercise(narrowFormat, values, smallCapacitySeed);
  // A 16-bit format of byte-sized characters says what the 8-bit one says.
  if (byteSized) {
    Check(fromWide.result == fromNarrow.result, "format width changed the length", fromWide.result, fromNarrow.result);
    Check(fromWide.units == fromNarrow.units, "format width changed the text", fromWide.result, 0);
  }
  return 0;
}
