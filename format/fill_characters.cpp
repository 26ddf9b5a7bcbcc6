// Fills and copies of characters out of line: every field's fills and text
// copies come here, so one copy of the word-at-a-time code serves them all.
#include "format/always_inline.h"
#include "format/character_units.h"
#include "format/format.h"

UINT8* EFIAPI FillCharacters(UINT8* position, const UINT8* end, INTN count, UINT16 character, UINTN characterSize) {
  if (count <= 0 || position == nullptr || position >= end) return position;
  // Clamp first: a huge count must cost only the characters that fit.
  const UINTN room = static_cast<UINTN>(end - position) / characterSize;
  const UINTN writes = static_cast<UINTN>(count) < room ? static_cast<UINTN>(count) : room;
  if (characterSize == 1) {
    format_engine::FillRun(position, writes, (character & 0xFFULL) * 0x0101010101010101ULL);
  } else {
    // Any other size is written as 2-byte characters, as before.
    format_engine::FillRun(position, 2 * writes, character * 0x0001000100010001ULL);
  }
  return position + writes * characterSize;
}

namespace format_engine {

FORMAT_COLD void EFIAPI CopyCharacters(UINT8* to, const UINT8* from, UINTN count, UINTN fromSize, UINTN toSize) {
  if (fromSize == toSize) {
    CopyUnits<UINT8, UINT8>(to, from, count * fromSize);
  } else if (fromSize == 1) {
    CopyUnits<UINT8, UINT16>(to, from, count);
  } else {
    CopyUnits<UINT16, UINT8>(to, from, count);
  }
}

}  // namespace format_engine
