// The format measured once before rendering: its bounded length (the same
// number BoundedLength8/16 give) and where its first "%" and line-end
// characters are, so the walk copies runs of literals without scanning again.
#pragma once
#include "format/character_kinds.h"
#include "format/character_units.h"
#include "format/format.h"

namespace format_engine {

// Every stop is at or below "%": most characters are passed by one comparison.
inline bool EndsLiteralRun(UINT16 ch) { return ch <= '%' && kCharacterKinds.kinds[ch] == kRunStop; }

// Stops remembered by the measuring pass, the terminator among them; a format
// with more is scanned on from the last one mapped.
constexpr UINTN kMappedStops = 32;
constexpr UINTN kMeasuredCharacters = FORMAT_MAX_CHARACTERS + 1;  // most characters ever read
// Follows the mapped stops when the terminator is not among them; above any index.
constexpr UINT32 kUnmapped = 0xFFFFFFFFU;

struct FormatMap {
  const UINT8* start;
  UINTN length;  // characters before the terminator; FORMAT_MAX_CHARACTERS + 1 when too long
  // Character indices of stops, ascending, ending with the terminator's or,
  // when there are more stops than fit, with kUnmapped.
  UINT32 stops[kMappedStops + 1];
};

// Maps `format`, of 8-bit or 16-bit characters per `In`. Reads at most
// kMeasuredCharacters characters and never one past the terminator. One copy
// per width serves the engine and BoundedLength8/16 alike.
template <class In>
__attribute__((noinline)) void EFIAPI Measure(FormatMap& map, const UINT8* format) {
  // 8-bit characters index the table directly: one load and one test each.
  const auto stopAt = [format](UINTN index) {
    const UINT16 ch = LoadUnit<In>(format + index * sizeof(In));
    if constexpr (sizeof(In) == 1) {
      return kCharacterKinds.kinds[ch] == kRunStop;
    } else {
      return EndsLiteralRun(ch);
    }
  };
  map.start = format;
  UINTN recorded = 0;
  UINTN index = 0;
  if (format == nullptr) {  // only reaches the walk's preconditions, which reject it
    map.length = 0;
    map.stops[0] = 0;
    return;
  }
  for (;;) {
    // Eight characters per step while all eight are within the limit; each
    // is read only after the one before it proved not to be the terminator.
    for (; index + 8 <= kMeasuredCharacters; index += 8) {
      if (stopAt(index)) goto stop;
      if (stopAt(index + 1)) {
        index += 1;
        goto stop;
      }
      if (stopAt(index + 2)) {
        index += 2;
        goto stop;
      }
      if (stopAt(index + 3)) {
        index += 3;
        goto stop;
      }
      if (stopAt(index + 4)) {
        index += 4;
        goto stop;
      }
      if (stopAt(index + 5)) {
        index += 5;
        goto stop;
      }
      if (stopAt(index + 6)) {
        index += 6;
        goto stop;
      }
      if (stopAt(index + 7)) {
        index += 7;
        goto stop;
      }
    }
    while (index < kMeasuredCharacters && !stopAt(index)) ++index;
    if (index == kMeasuredCharacters) {
      map.length = kMeasuredCharacters;
      return;
    }
  stop:
    if (recorded < kMappedStops) {
      map.stops[recorded++] = static_cast<UINT32>(index);
    } else {
      map.stops[kMappedStops] = kUnmapped;
    }
    if (LoadUnit<In>(format + index * sizeof(In)) == 0) {
      map.length = index;
      return;
    }
    ++index;
  }
}

// The walk's view of a measured map: where its runs of literals end.
struct StopCursor {
  const UINT8* start;
  const UINT32* next;  // the first mapped stop not yet passed

  explicit StopCursor(const FormatMap& map) : start(map.start), next(map.stops) {}

  // The index of the first stop at or after `index`: the end of the run of
  // literals that starts there. Stops passed inside a directive ("%%", a line
  // end after flags) are skipped.
  template <class In>
  UINTN From(UINTN index) {
    UINTN stop = *next;
    while (stop < index) stop = *++next;
    if (stop != kUnmapped) return stop;
    // Beyond the mapped stops.
    while (!EndsLiteralRun(LoadUnit<In>(start + index * sizeof(In)))) ++index;
    return index;
  }

  // The stop From returned is being handled: the next From starts past it.
  void Pass() {
    if (*next != kUnmapped) ++next;
  }
};

}  // namespace format_engine
