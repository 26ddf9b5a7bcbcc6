#include "format/format.h"
#include "format/format_map.h"

namespace {

// The same bounded measurement the engine makes of every format, so the limit
// has one implementation.
template <class Unit>
UINTN BoundedLength(const void *text) {
  format_engine::FormatMap<Unit> map;
  map.Measure(static_cast<const UINT8 *>(text));
  return map.length;
}

}  // namespace

UINTN EFIAPI BoundedLength8(const CHAR8 *text) { return BoundedLength<UINT8>(text); }

UINTN EFIAPI BoundedLength16(const CHAR16 *text) { return BoundedLength<UINT16>(text); }
