// The layout of a field whose argument is a text: a string, a character, a
// rendered value or a line end.
#pragma once
#include "format/character_units.h"
#include "format/field.h"
#include "format/output_sink.h"

namespace format_engine {

// Elements before the first zero one, reading no more than `limit` when limited.
template <class Element>
inline UINTN CountElements(const UINT8* text, bool limited, UINTN limit) {
  UINTN count = 0;
  while ((!limited || count < limit) && LoadUnit<Element>(text + count * sizeof(Element)) != 0) ++count;
  return count;
}

// Lays out a text field: width fill, the gap up to the precision (spaces),
// the argument text, and the trailing width fill. Integer fields have a
// layout of their own (integer_directive.h).
template <class Out>
void LayOutField(OutputSink<Out>& out, Field& field) {
  const bool wide = field.Has(FORMAT_ARG_WIDE);
  const bool limited = field.Has(FORMAT_HAS_PRECISION);
  field.count = wide ? CountElements<UINT16>(field.text, limited, field.precision)
                     : CountElements<UINT8>(field.text, limited, field.precision);
  if (field.precision < field.count) field.precision = field.count;

  // Fill counts are differences modulo 2^64 read as signed: a width below the field fills nothing.
  const bool widthBefore = field.Has(FORMAT_HAS_WIDTH) && !field.Has(FORMAT_LEFT_ALIGN);
  const bool widthAfter = field.Has(FORMAT_HAS_WIDTH | FORMAT_LEFT_ALIGN);
  if (widthBefore) out.Fill(field.width - field.precision, ' ');
  out.Fill(field.precision - field.count, ' ');
  out.Copy(field.text, field.count, wide ? 2 : 1);
  if (widthAfter) out.Fill(field.width - field.precision, ' ');
}

}  // namespace format_engine
