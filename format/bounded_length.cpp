#include "format/format.h"
#include "format/format_map.h"

// The same bounded measurement the engine makes of every format, so the limit
// has one implementation.
UINTN EFIAPI BoundedLength8(const CHAR8* text) {
  format_engine::FormatMap map;
  format_engine::Measure<UINT8>(map, reinterpret_cast<const UINT8*>(text));
  return map.length;
}

UINTN EFIAPI BoundedLength16(const CHAR16* text) {
  format_engine::FormatMap map;
  format_engine::Measure<UINT16>(map, reinterpret_cast<const UINT8*>(text));
  return map.length;
}
