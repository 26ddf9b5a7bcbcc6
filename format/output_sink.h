// Where every character of a rendering goes: counted always, written only
// while there is room before the slot kept for the terminator.
#pragma once
#include "format/character_units.h"
#include "format/format.h"

namespace format_engine {

template <class Out>
struct OutputSink {
  UINT8 *position;  // null in count-only mode: nothing is ever written
  UINT8 *end;       // start + (capacity - 1) characters
  UINTN counter;    // characters of the whole rendering

  bool HasRoom() const { return position < end; }

  UINTN Room() const { return position < end ? static_cast<UINTN>(end - position) / sizeof(Out) : 0; }

  void Put(UINT16 character) {
    ++counter;
    if (position < end) {
      StoreUnit<Out>(position, character);
      position += sizeof(Out);
    }
  }

  // A fill of zero or fewer characters emits nothing; a huge one costs only the room left.
  void Fill(UINTN difference, UINT16 character) {
    INTN count = static_cast<INTN>(difference);
    if (count <= 0) return;
    counter += static_cast<UINTN>(count);
    position = FillCharacters(position, end, count, character, sizeof(Out));
  }

  // Emits `count` elements of an argument text, walking forward or backward.
  template <class Element>
  void Copy(const UINT8 *text, UINTN count, bool reversed) {
    counter += count;
    UINTN writes = count < Room() ? count : Room();
    const INTN step = reversed ? -static_cast<INTN>(sizeof(Element)) : static_cast<INTN>(sizeof(Element));
    for (UINTN i = 0; i < writes; ++i) {
      StoreUnit<Out>(position, LoadUnit<Element>(text));
      position += sizeof(Out);
      text += step;
    }
  }
};

}  // namespace format_engine
