// Loads and stores of 8-bit and 16-bit character units at any address: formats,
// argument texts and buffers carry no alignment promise.
#pragma once
#include "firmware/uefi_types.h"

namespace format_engine {

template <class Unit>
inline UINT16 LoadUnit(const UINT8 *at) {
  Unit unit;
  __builtin_memcpy(&unit, at, sizeof(Unit));
  return unit;
}

// An 8-bit unit receives the low byte of the character, even a zero one.
template <class Unit>
inline void StoreUnit(UINT8 *at, UINT16 character) {
  Unit unit = static_cast<Unit>(character);
  __builtin_memcpy(at, &unit, sizeof(Unit));
}

}  // namespace format_engine
