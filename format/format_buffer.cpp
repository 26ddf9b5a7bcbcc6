// The engine's entry points: preconditions, set-up, the walk over the format,
// the dispatch of each directive, and termination.
#include "format/argument_cursor.h"
#include "format/character_units.h"
#include "format/directive_parser.h"
#include "format/field.h"
#include "format/field_layout.h"
#include "format/format.h"
#include "format/format_map.h"
#include "format/integer_directive.h"
#include "format/output_sink.h"
#include "format/text_directives.h"
#include "format/value_directives.h"

namespace format_engine {
namespace {

constexpr CHAR8 kLineEnd[] = "\r\n";
constexpr CHAR8 kCarriageReturn[] = "\r";

// A run of plain characters: each is a one-character field with nothing to lay
// out, so the run is copied in one go, cut at the end of the buffer.
template <class In, class Out>
inline void EmitLiteralRun(OutputSink<Out> &out, const UINT8 *from, UINTN length) {
  if (length == 1) {  // one character between two stops is common
    out.Put(LoadUnit<In>(from));
  } else {
    out.template Copy<In>(from, length);
  }
}

inline bool IsIntegerConversion(UINT16 conversion) {
  return conversion == 'd' || conversion == 'u' || conversion == 'x' || conversion == 'X' || conversion == 'p';
}

// A directive that is nothing but "%d", "%u", "%x", "%X" or "%p": no flag,
// width or precision, so the field is exactly its digits (and a "-"). Decimal
// digits that fit are written in the walk; the rest takes the general layout
// out of line, from a copy of the sink so that the walk's stays in registers.
template <class Out>
FORMAT_ALWAYS_INLINE void EmitPlainInteger(OutputSink<Out> &out, UINTN options, UINT16 conversion, UINT64 slot) {
  if ((conversion == 'd' || conversion == 'u') && EmitPlainDecimal(out, conversion, slot)) return;
  OutputSink<Out> other = out;
  EmitIntegerField(other, options, 0, 1, conversion, slot);
  out = other;
}

// `format` rests on a carriage return or a line feed; the second character of
// a pair is consumed. True when the line end is carriage return + line feed,
// false for a lone carriage return.
template <class In>
inline bool ConsumeLineEnd(UINT16 ch, const UINT8 *&format) {
  const UINT16 next = LoadUnit<In>(format + sizeof(In));
  const bool pair = ch == '\n' ? next == '\r' : next == '\n';
  if (pair) format += sizeof(In);
  return ch == '\n' || pair;
}

// A line end outside a directive, written directly; cut like any text when the
// buffer fills between the two characters.
template <class In, class Out>
inline void EmitLineEnd(OutputSink<Out> &out, UINT16 ch, const UINT8 *&format) {
  const bool bothCharacters = ConsumeLineEnd<In>(ch, format);
  out.Put('\r');
  if (bothCharacters) out.Put('\n');
}

// A directive whose argument is a text, a value, a line end or a single
// character, laid out from the field its flags made. A line end's text was
// chosen by the walk, which alone knows the format's width.
template <class Out>
__attribute__((noinline)) void EmitOtherField(OutputSink<Out> &out, Field &field, UINT16 ch,
                                              ArgumentCursor &arguments) {
  CHAR8 scratch[kScratchCharacters];
  if (ch == 's' || ch == 'S' || ch == 'a' || ch == 'c') {
    PrepareText(field, ch, arguments);
  } else if (ch == 'r' || ch == 'g' || ch == 't') {
    PrepareValue(field, ch, arguments, scratch);
  } else if (field.text == nullptr) {
    field.UseSingleCharacter(ch);
  }
  LayOutField(out, field);
}

// A directive with flags, a width, a precision or a conversion other than a
// plain integer. `format` points at the "%"; returns where the directive's
// last character is. The fields are laid out of line from copies, so the
// walk's own state never has its address taken.
template <class In, class Out>
FORMAT_ALWAYS_INLINE const UINT8 *EmitDirective(OutputSink<Out> &out, const UINT8 *format, UINTN options,
                                                VA_LIST &arguments) {
  ArgumentCursor cursor{arguments};
  Field field;
  field.Reset(options);
  const UINT16 ch = ParseDirective<In>(format, field, cursor);
  OutputSink<Out> other = out;
  if (IsIntegerConversion(ch)) {
    EmitIntegerField(other, field.attributes, field.width, field.precision, ch, cursor.Next());
  } else {
    if (ch == '\r' || ch == '\n') {
      // Laid out as 8-bit text like any field.
      field.attributes &= ~static_cast<UINTN>(FORMAT_ARG_WIDE);
      field.text = reinterpret_cast<const UINT8 *>(ConsumeLineEnd<In>(ch, format) ? kLineEnd : kCarriageReturn);
    }
    ArgumentCursor otherArguments = cursor;
    EmitOtherField(other, field, ch, otherArguments);
    cursor = otherArguments;
  }
  out = other;
  arguments = cursor.list;
  return format;
}

// The walk keeps its sink, argument cursor and map position in locals, so
// they stay in registers: everything it does for literals, line ends and
// plain integers is inlined into it.
template <class In, class Out>
FORMAT_ALWAYS_INLINE OutputSink<Out> Walk(OutputSink<Out> out, const FormatMap<In> &map, UINTN options,
                                          VA_LIST arguments) {
  StopCursor<In> stops(map);
  const UINT8 *const start = map.start;
  UINTN index = 0;  // characters of the format consumed
  for (;;) {
    // The literals up to the next stop, then the stop itself.
    const UINTN stop = stops.From(index);
    if (stop != index) EmitLiteralRun<In>(out, start + index * sizeof(In), stop - index);
    const UINT8 *format = start + stop * sizeof(In);
    const UINT16 ch = LoadUnit<In>(format);
    if (ch == 0 || !out.HasRoom()) return out;
    stops.Pass();

    if (ch != '%') {
      EmitLineEnd<In>(out, ch, format);
    } else {
      const UINT16 conversion = LoadUnit<In>(format + sizeof(In));
      if (IsIntegerConversion(conversion)) {
        EmitPlainInteger(out, options, conversion, VA_ARG(arguments, UINT64));
        format += sizeof(In);
      } else {
        format = EmitDirective<In>(out, format, options, arguments);
      }
    }
    index = static_cast<UINTN>(format - start) / sizeof(In) + 1;  // past the stop's last character
  }
}

// A counting sink starts and stays with no room; a writing one is terminated
// where it stopped.
template <class In, class Out>
FORMAT_ALWAYS_INLINE UINTN RenderInto(VOID *buffer, UINTN capacity, UINTN options, const FormatMap<In> &map,
                                           VA_LIST arguments) {
  UINT8 *start = (options & FORMAT_COUNT_ONLY) != 0 ? nullptr : static_cast<UINT8 *>(buffer);
  UINT8 *end = start == nullptr ? nullptr : start + (capacity - 1) * sizeof(Out);
  const OutputSink<Out> out = Walk(OutputSink<Out>{start, end, 0}, map, options, arguments);
  if (out.Counting()) return out.unwritten;
  StoreUnit<Out>(out.position, 0);  // the end always leaves room for it
  return static_cast<UINTN>(out.position - start) / sizeof(Out);
}

// Preconditions 4 and 5 and the rendering, once the format's width is known.
template <class In>
UINTN MeasureAndRender(VOID *buffer, UINTN capacity, UINTN options, const VOID *format, VA_LIST arguments) {
  FormatMap<In> map;
  map.Measure(static_cast<const UINT8 *>(format));
  if (map.length > FORMAT_MAX_CHARACTERS) return 0;
  if ((options & FORMAT_COUNT_ONLY) == 0 && capacity == 0) return 0;

  options &= FORMAT_CALLER_OPTIONS;
  VA_LIST cursor;
  VA_COPY(cursor, arguments);
  const UINTN result = (options & FORMAT_OUTPUT_WIDE) != 0
                           ? RenderInto<In, UINT16>(buffer, capacity, options, map, cursor)
                           : RenderInto<In, UINT8>(buffer, capacity, options, map, cursor);
  VA_END(cursor);
  return result;
}

}  // namespace
}  // namespace format_engine

UINTN EFIAPI FormatBufferArgs(VOID *buffer, UINTN capacity, UINTN options, const VOID *format, VA_LIST arguments) {
  const bool countOnly = (options & FORMAT_COUNT_ONLY) != 0;
  if (capacity != 0 && !countOnly && buffer == nullptr) return 0;
  if (format == nullptr && (capacity != 0 || countOnly)) return 0;
  if (capacity > FORMAT_MAX_CHARACTERS) return 0;
  // The format is measured (its bounded length, as BoundedLength8/16 count it) in the same pass that maps it.
  return (options & FORMAT_INPUT_WIDE) != 0
             ? format_engine::MeasureAndRender<UINT16>(buffer, capacity, options, format, arguments)
             : format_engine::MeasureAndRender<UINT8>(buffer, capacity, options, format, arguments);
}

UINTN EFIAPI FormatBuffer(VOID *buffer, UINTN capacity, UINTN options, const VOID *format, ...) {
  VA_LIST arguments;
  VA_START(arguments, format);
  const UINTN result = FormatBufferArgs(buffer, capacity, options, format, arguments);
  VA_END(arguments);
  return result;
}
