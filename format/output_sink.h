// Where every character of a rendering goes. A writing sink writes while there
// is room before the slot kept for the terminator. A counting sink has no room
// at all (its end is null), so each of its characters takes the path of one
// that does not fit, which counts it: writing and counting share one walk, and
// counting costs the writing path nothing.
#pragma once
#include "format/character_units.h"
#include "format/format.h"

namespace format_engine {

template <class Out>
struct OutputSink {
  UINT8* position;  // never past end
  UINT8* end;       // start + (capacity - 1) characters; null when counting
  UINTN unwritten;  // characters that found no room: when counting, the whole rendering

  bool Counting() const { return end == nullptr; }

  // Whether the walk goes on: a counting sink never fills up.
  bool HasRoom() const { return position < end || Counting(); }

  // Characters that still fit; 0 when counting.
  UINTN Room() const { return static_cast<UINTN>(end - position) / sizeof(Out); }

  // Takes the first `count` characters that fit and counts the rest.
  UINTN Take(UINTN count) {
    const UINTN room = Room();
    if (count <= room) return count;
    unwritten += count - room;
    return room;
  }

  void Put(UINT16 character) {
    if (position < end) {
      StoreUnit<Out>(position, character);
      position += sizeof(Out);
    } else {
      ++unwritten;
    }
  }

  // A fill of zero or fewer characters emits nothing; a huge one costs only the room left.
  void Fill(UINTN difference, UINT16 character) {
    const INTN count = static_cast<INTN>(difference);
    if (count <= 0) return;
    position =
        FillCharacters(position, end, static_cast<INTN>(Take(static_cast<UINTN>(count))), character, sizeof(Out));
  }

  // Emits `count` characters of a text whose characters have `size` bytes.
  void Copy(const UINT8* text, UINTN count, UINTN size) {
    const UINTN writes = Take(count);
    CopyCharacters(position, text, writes, size, sizeof(Out));
    position += writes * sizeof(Out);
  }
};

}  // namespace format_engine
