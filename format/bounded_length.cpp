#include "format/character_units.h"
#include "format/format.h"

namespace {

// Reads at most FORMAT_MAX_CHARACTERS + 1 units, never one past the first zero.
template <class Unit>
UINTN BoundedLength(const UINT8 *text) {
  if (text == nullptr) return 0;
  UINTN length = 0;
  while (length <= FORMAT_MAX_CHARACTERS && format_engine::LoadUnit<Unit>(text + length * sizeof(Unit)) != 0) {
    ++length;
  }
  return length;
}

}  // namespace

UINTN BoundedLength8(const CHAR8 *text) { return BoundedLength<UINT8>(reinterpret_cast<const UINT8 *>(text)); }

UINTN BoundedLength16(const CHAR16 *text) { return BoundedLength<UINT16>(reinterpret_cast<const UINT8 *>(text)); }
