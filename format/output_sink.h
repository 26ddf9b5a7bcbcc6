// Where every character of a rendering goes. A count-only sink only counts; a
// writing sink writes while there is room before the slot kept for the
// terminator and needs no counter, since its result is where it stopped.
#pragma once
#include "format/character_units.h"
#include "format/format.h"

namespace format_engine {

template <class Out, bool kCountOnly>
struct OutputSink {
  UINT8 *position;  // writing only; never past end
  UINT8 *end;       // start + (capacity - 1) characters
  UINTN counter;    // count-only: characters of the whole rendering

  bool HasRoom() const { return kCountOnly || position < end; }

  // Characters that still fit; writing sinks only.
  UINTN Room() const { return static_cast<UINTN>(end - position) / sizeof(Out); }

  void Put(UINT16 character) {
    if constexpr (kCountOnly) {
      ++counter;
    } else if (position < end) {
      StoreUnit<Out>(position, character);
      position += sizeof(Out);
    }
  }

  // A fill of zero or fewer characters emits nothing; a huge one costs only the room left.
  void Fill(UINTN difference, UINT16 character) {
    const INTN count = static_cast<INTN>(difference);
    if (count <= 0) return;
    if constexpr (kCountOnly) {
      counter += static_cast<UINTN>(count);
    } else {
      const UINTN room = Room();
      const UINTN writes = static_cast<UINTN>(count) < room ? static_cast<UINTN>(count) : room;
      FillRun<Out>(position, writes, character);
      position += writes * sizeof(Out);
    }
  }

  // Emits `count` elements of an argument text.
  template <class Element>
  void Copy(const UINT8 *text, UINTN count) {
    if constexpr (kCountOnly) {
      counter += count;
    } else {
      const UINTN room = Room();
      const UINTN writes = count < room ? count : room;
      CopyUnits<Element, Out>(position, text, writes);
      position += writes * sizeof(Out);
    }
  }
};

}  // namespace format_engine
