// The format measured once before rendering: its bounded length (the same
// number BoundedLength8/16 give) and where its first "%" and line-end
// characters are, so the walk copies runs of literals without scanning again.
#pragma once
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
  UINTN next;      // the first recorded stop the walk has not yet passed
  UINT32 stops[kMappedStops];  // character indices, ascending

  bool StopAt(UINTN index) const { return EndsLiteralRun(LoadUnit<In>(start + index * sizeof(In))); }

  // Reads at most kMeasuredCharacters characters and never one past the terminator.
  void Measure(const UINT8 *format) {
    start = format;
    recorded = 0;
    complete = false;
    next = 0;
    UINTN stopsSeen = 0;
    UINTN index = 0;
    if (format == nullptr) {  // only reaches the walk's preconditions, which reject it
      length = 0;
      complete = true;
      return;
    }
    for (;;) {
      // Four characters per step while all four are within the limit.
      for (; index + 4 <= kMeasuredCharacters; index += 4) {
        if (StopAt(index)) goto stop;
        if (StopAt(index + 1)) { index += 1; goto stop; }
        if (StopAt(index + 2)) { index += 2; goto stop; }
        if (StopAt(index + 3)) { index += 3; goto stop; }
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

  // Characters from `at`, a plain character, up to the next stop.
  UINTN RunLength(const UINT8 *at) {
    const UINTN index = static_cast<UINTN>(at - start) / sizeof(In);
    while (next < recorded && stops[next] < index) ++next;
    if (next < recorded) return stops[next] - index;
    if (complete) return length - index;
    UINTN run = 1;  // beyond the mapped stops: scan
    while (!EndsLiteralRun(LoadUnit<In>(at + run * sizeof(In)))) ++run;
    return run;
  }
};

}  // namespace format_engine
