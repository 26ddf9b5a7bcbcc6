// Lays out one field: width fill, prefix, precision fill, the argument text
// (grouped digits come ready from the integer directive), and the trailing width fill.
#pragma once
#include "format/character_units.h"
#include "format/field.h"
#include "format/output_sink.h"

namespace format_engine {

// Elements before the first zero one, reading no more than `limit` when limited.
template <class Element>
inline UINTN CountElements(const UINT8 *text, bool limited, UINTN limit) {
  UINTN count = 0;
  while ((!limited || count < limit) && LoadUnit<Element>(text + count * sizeof(Element)) != 0) ++count;
  return count;
}

// The text after the prefix: integer digits (grouping commas included) read
// forward from the scratch like any other text.
template <class Element, class Sink>
inline void EmitArgumentText(Sink &out, const Field &field) {
  const UINTN index = field.prefix != 0 ? 1 : 0;
  if (index < field.count) out.template Copy<Element>(field.text, field.count - index);
}

template <class Sink>
FORMAT_ALWAYS_INLINE void LayOutField(Sink &out, Field &field) {
  const bool wide = field.Has(FORMAT_ARG_WIDE);
  if (!field.Has(FORMAT_ARG_REVERSED)) {
    const bool limited = field.Has(FORMAT_HAS_PRECISION);
    field.count = wide ? CountElements<UINT16>(field.text, limited, field.precision)
                       : CountElements<UINT8>(field.text, limited, field.precision);
  }
  if (field.precision < field.count) field.precision = field.count;

  // Fill counts are differences modulo 2^64 read as signed: a width below the field fills nothing.
  const bool widthBefore = field.Has(FORMAT_HAS_WIDTH) && !field.Has(FORMAT_LEFT_ALIGN);
  const bool widthAfter = field.Has(FORMAT_HAS_WIDTH | FORMAT_LEFT_ALIGN);
  if (widthBefore) out.Fill(field.width - field.precision, ' ');
  if (field.zeroPad) {
    if (field.prefix != 0) out.Put(static_cast<UINT8>(field.prefix));
    out.Fill(field.precision - field.count, '0');
  } else {
    out.Fill(field.precision - field.count, ' ');
  }
  if (wide) {
    EmitArgumentText<UINT16>(out, field);
  } else {
    EmitArgumentText<UINT8>(out, field);
  }
  if (widthAfter) out.Fill(field.width - field.precision, ' ');
}

}  // namespace format_engine
