#include "format/character_units.h"
#include "format/format.h"

UINT8 *EFIAPI FillCharacters(UINT8 *position, const UINT8 *end, INTN count, UINT16 character, UINTN characterSize) {
  return format_engine::FillUnits(position, end, count, character, characterSize);
}
