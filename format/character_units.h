// Loads and stores of 8-bit and 16-bit character units at any address: formats,
// argument texts and buffers carry no alignment promise.
#pragma once
#include "firmware/uefi_types.h"

namespace format_engine {

template <class Unit>
inline UINT16 LoadUnit(const UINT8* at) {
  Unit unit;
  __builtin_memcpy(&unit, at, sizeof(Unit));
  return unit;
}

// An 8-bit unit receives the low byte of the character, even a zero one.
template <class Unit>
inline void StoreUnit(UINT8* at, UINT16 character) {
  Unit unit = static_cast<Unit>(character);
  __builtin_memcpy(at, &unit, sizeof(Unit));
}

// A format character, 16-bit when `wide`: the format's width is known only at
// run time, and one walk serves both.
inline UINT16 LoadFormatUnit(const UINT8* at, bool wide) { return wide ? LoadUnit<UINT16>(at) : LoadUnit<UINT8>(at); }

// `bytes` bytes of a repeated pattern, written as whole words: the last word
// overlaps the one before rather than looping on the rest, and no byte past
// the fill is touched. Every 2-byte-aligned slice of the pattern is whole
// characters, so 16-bit fills (of even length) stay in step.
inline void FillRun(UINT8* to, UINTN bytes, UINT64 pattern) {
  if (bytes >= 8) {
#pragma clang loop unroll(disable)
    for (UINTN i = 0; i + 8 < bytes; i += 8) __builtin_memcpy(to + i, &pattern, 8);
    __builtin_memcpy(to + bytes - 8, &pattern, 8);
  } else if (bytes >= 4) {
    const UINT32 word = static_cast<UINT32>(pattern);
    __builtin_memcpy(to, &word, 4);
    __builtin_memcpy(to + bytes - 4, &word, 4);
  } else if (bytes >= 2) {
    const UINT16 half = static_cast<UINT16>(pattern);
    __builtin_memcpy(to, &half, 2);
    __builtin_memcpy(to + bytes - 2, &half, 2);
  } else if (bytes == 1) {
    *to = static_cast<UINT8>(pattern);
  }
}

template <UINTN kBytes>
inline void MoveBytes(UINT8* to, const UINT8* from) {
  UINT8 bytes[kBytes];
  __builtin_memcpy(bytes, from, kBytes);
  __builtin_memcpy(to, bytes, kBytes);
}

// Four bytes become four 16-bit units, and back (keeping the low bytes).
inline void WidenFour(UINT8* to, const UINT8* from) {
  UINT32 bytes;
  __builtin_memcpy(&bytes, from, 4);
  UINT64 units = bytes;
  units = (units | units << 16) & 0x0000FFFF0000FFFFULL;
  units = (units | units << 8) & 0x00FF00FF00FF00FFULL;
  __builtin_memcpy(to, &units, 8);
}

inline void NarrowFour(UINT8* to, const UINT8* from) {
  UINT64 units;
  __builtin_memcpy(&units, from, 8);
  units &= 0x00FF00FF00FF00FFULL;
  units = (units | units >> 8) & 0x0000FFFF0000FFFFULL;
  const UINT32 bytes = static_cast<UINT32>(units | units >> 16);
  __builtin_memcpy(to, &bytes, 4);
}

// Copies `count` units from `from` to `to`, converting between widths as
// StoreUnit does. Runs of literals and texts are copied more than anything
// else is done, so whole words move in general-purpose registers; the last
// word of a longer copy overlaps the one before rather than looping on the rest.
template <class In, class Out>
inline void CopyUnits(UINT8* to, const UINT8* from, UINTN count) {
  if constexpr (sizeof(In) == sizeof(Out)) {
    UINTN bytes = count * sizeof(In);
    if (bytes >= 8) {
      // Runs are short: a plain loop beats an unrolled one's set-up.
#pragma clang loop unroll(disable)
      for (UINTN i = 0; i + 8 < bytes; i += 8) MoveBytes<8>(to + i, from + i);
      MoveBytes<8>(to + bytes - 8, from + bytes - 8);
      return;
    }
    if (bytes >= 4) {
      MoveBytes<4>(to, from);
      MoveBytes<4>(to + bytes - 4, from + bytes - 4);
      return;
    }
    if (bytes >= 2) {
      MoveBytes<2>(to, from);
      MoveBytes<2>(to + bytes - 2, from + bytes - 2);
      return;
    }
    if (bytes == 1) *to = *from;
  } else {
    if (count >= 4) {
      for (UINTN i = 0; i + 4 < count; i += 4) {
        if constexpr (sizeof(In) == 1) {
          WidenFour(to + 2 * i, from + i);
        } else {
          NarrowFour(to + i, from + 2 * i);
        }
      }
      const UINTN last = count - 4;
      if constexpr (sizeof(In) == 1) {
        WidenFour(to + 2 * last, from + last);
      } else {
        NarrowFour(to + last, from + 2 * last);
      }
      return;
    }
    for (UINTN i = 0; i < count; ++i) StoreUnit<Out>(to + i * sizeof(Out), LoadUnit<In>(from + i * sizeof(In)));
  }
}

// Out of line (fill_characters.cpp), shared by every field that copies a text
// or cut digits: `count` characters of `fromSize` bytes each become
// characters of `toSize` bytes, as StoreUnit converts them.
void EFIAPI CopyCharacters(UINT8* to, const UINT8* from, UINTN count, UINTN fromSize, UINTN toSize);

}  // namespace format_engine
