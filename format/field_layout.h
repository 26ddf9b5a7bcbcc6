// Lays out one field: width fill, prefix, precision fill, the argument text
// with optional digit grouping, and the trailing width fill.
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

// Grouped digits: `field.digits` says where in its group of three the first digit falls.
template <class Sink>
inline void EmitGroupedDigits(Sink &out, Field &field, UINTN index) {
  const UINT8 *element = field.text;
  while (index < field.count) {
    out.Put(*element);
    --element;  // grouping applies to integer digits only, which are read backwards
    ++index;
    if (++field.digits == 3) {
      field.digits = 0;
      ++index;
      if (index < field.count) out.Put(',');
    }
  }
}

template <class Element, class Sink>
inline void EmitArgumentText(Sink &out, Field &field) {
  const UINTN index = field.prefix != 0 ? 1 : 0;
  if (field.comma) {
    EmitGroupedDigits(out, field, index);
  } else if (index < field.count) {
    if (field.Has(FORMAT_ARG_REVERSED)) {
      out.template Copy<Element, true>(field.text, field.count - index);
    } else {
      out.template Copy<Element, false>(field.text, field.count - index);
    }
  }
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
