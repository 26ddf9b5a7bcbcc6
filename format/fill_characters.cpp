#include "format/character_units.h"
#include "format/format.h"

UINT8 *EFIAPI FillCharacters(UINT8 *position, const UINT8 *end, INTN count, UINT16 character, UINTN characterSize) {
  if (count <= 0 || position == nullptr || position >= end) return position;
  // Clamp first: a huge count must cost only the characters that fit.
  const UINTN room = static_cast<UINTN>(end - position) / characterSize;
  const UINTN writes = static_cast<UINTN>(count) < room ? static_cast<UINTN>(count) : room;
  if (characterSize == 1) {
    for (UINTN i = 0; i < writes; ++i) position[i] = static_cast<UINT8>(character);
  } else {
    for (UINTN i = 0; i < writes; ++i) format_engine::StoreUnit<UINT16>(position + 2 * i, character);
  }
  return position + writes * characterSize;
}
