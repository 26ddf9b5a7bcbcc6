// The format measured once before rendering: its bounded length (the same
// number BoundedLength8/16 give) and where its first "%" and line-end
// characters are, so the walk copies runs of literals without scanning again.
#pragma once
#include "format/always_inline.h"
#include "format/character_units.h"
#include "format/format.h"

namespace format_engine {

// Characters that end a run of literals: the terminator, "%" and the line ends.
struct RunStops {
  bool stops[256];
  constexpr RunStops() : stops{} {
    stops[0] = stops[0x25] = stops[0x0D] = stops[0x0A] = true;  // zero, "%", CR, LF
  }
};
inline constexpr RunStops kRunStops;

// Every stop is at or below "%": most characters are passed by one comparison.
inline bool EndsLiteralRun(UINT16 ch) { return ch <= '%' && kRunStops.stops[ch]; }

// Stops remembered by the measuring pass; a format with more is scanned on from the last.
constexpr UINTN kMappedStops = 32;
constexpr UINTN kMeasuredCharacters = FORMAT_MAX_CHARACTERS + 1;  // most characters ever read

template <class In>
struct FormatMap {
  const UINT8 *start;
  UINTN length;    // characters before the terminator; FORMAT_MAX_CHARACTERS + 1 when too long
  UINTN recorded;  // stops in `stops`, at most kMappedStops
  bool complete;   // `stops` holds every stop before the terminator
  UINT32 stops[kMappedStops];  // character indices, ascending

  // 8-bit characters index the table directly: one load and one test each.
  bool StopAt(UINTN index) const {
    const UINT16 ch = LoadUnit<In>(start + index * sizeof(In));
    if constexpr (sizeof(In) == 1) {
      return kRunStops.stops[ch];
    } else {
      return EndsLiteralRun(ch);
    }
  }

  // Reads at most kMeasuredCharacters characters and never one past the terminator.
  FORMAT_ALWAYS_INLINE void Measure(const UINT8 *format) {
    start = format;
    recorded = 0;
    complete = false;
    UINTN stopsSeen = 0;
    UINTN index = 0;
    if (format == nullptr) {  // only reaches the walk's preconditions, which reject it
      length = 0;
      complete = true;
      return;
    }
    for (;;) {
      // Eight characters per step while all eight are within the limit; each
      // is read only after the one before it proved not to be the terminator.
      for (; index + 8 <= kMeasuredCharacters; index += 8) {
        if (StopAt(index)) goto stop;
        if (StopAt(index + 1)) { index += 1; goto stop; }
        if (StopAt(index + 2)) { index += 2; goto stop; }
        if (StopAt(index + 3)) { index += 3; goto stop; }
        if (StopAt(index + 4)) { index += 4; goto stop; }
        if (StopAt(index + 5)) { index += 5; goto stop; }
        if (StopAt(index + 6)) { index += 6; goto stop; }
        if (StopAt(index + 7)) { index += 7; goto stop; }
      }
      while (index < kMeasuredCharacters && !StopAt(index)) ++index;
      if (index == kMeasuredCharacters) {
        length = kMeasuredCharacters;
        return;
      }
    stop:
      if (LoadUnit<In>(start + index * sizeof(In)) == 0) {
        length = index;
        complete = stopsSeen <= kMappedStops;
        return;
      }
      if (stopsSeen < kMappedStops) stops[recorded++] = static_cast<UINT32>(index);
      ++stopsSeen;
      ++index;
    }
  }

};

// The walk's view of a measured map: where its runs of literals end.
template <class In>
struct StopCursor {
  const UINT8 *start;
  const UINT32 *stops;
  UINTN recorded;
  UINTN next;  // the first recorded stop not yet passed
  UINTN length;
  bool complete;

  explicit StopCursor(const FormatMap<In> &map)
      : start(map.start), stops(map.stops), recorded(map.recorded), next(0), length(map.length),
        complete(map.complete) {}

  // The index of the first stop at or after `index`: the end of the run of
  // literals that starts there (the terminator's index when none is left).
  UINTN From(UINTN index) {
    while (next < recorded && stops[next] < index) ++next;
    if (next < recorded) return stops[next];
    if (complete) return length;
    while (!EndsLiteralRun(LoadUnit<In>(start + index * sizeof(In)))) ++index;  // beyond the mapped stops
    return index;
  }

  // The stop From returned is being handled: the next From starts past it.
  void Pass() {
    if (next < recorded) ++next;
  }
};

}  // namespace format_engine
