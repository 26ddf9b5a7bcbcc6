#include "format/character_units.h"
#include "format/format.h"

namespace {

// Reads at most FORMAT_MAX_CHARACTERS + 1 units, never one past the first zero.
// Four units per step: every format is measured once before it is rendered.
template <class Unit>
UINTN BoundedLength(const UINT8 *text) {
  if (text == nullptr) return 0;
  auto zeroAt = [text](UINTN index) { return format_engine::LoadUnit<Unit>(text + index * sizeof(Unit)) == 0; };
  UINTN length = 0;
  for (; length + 4 <= FORMAT_MAX_CHARACTERS + 1; length += 4) {
    if (zeroAt(length)) return length;
    if (zeroAt(length + 1)) return length + 1;
    if (zeroAt(length + 2)) return length + 2;
    if (zeroAt(length + 3)) return length + 3;
  }
  while (length <= FORMAT_MAX_CHARACTERS && !zeroAt(length)) ++length;
  return length;
}

}  // namespace

UINTN EFIAPI BoundedLength8(const CHAR8 *text) { return BoundedLength<UINT8>(reinterpret_cast<const UINT8 *>(text)); }

UINTN EFIAPI BoundedLength16(const CHAR16 *text) { return BoundedLength<UINT16>(reinterpret_cast<const UINT8 *>(text)); }
