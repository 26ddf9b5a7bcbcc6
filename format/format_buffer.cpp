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
// out, so the run is measured and then copied in one go, cut at the end of the
// buffer. `format` is left on the character that ended the run (or on the
// first one that did not fit).
template <class In, class Out, bool kCountOnly>
inline UINT16 EmitLiteralRun(OutputSink<Out, kCountOnly> &out, const UINT8 *&format, FormatMap<In> &map) {
  const UINT8 *from = format;  // locals: character stores may alias anything
  // One plain character between two directives is common: no need for the map.
  UINTN length = EndsLiteralRun(LoadUnit<In>(from + sizeof(In))) ? 1 : map.RunLength(from);
  if constexpr (kCountOnly) {
    out.counter += length;
  } else {
    const UINTN room = out.Room();  // at least 1
    if (length > room) length = room;
    CopyUnits<In, Out>(out.position, from, length);
    out.position += length * sizeof(Out);
  }
  from += length * sizeof(In);
  format = from;
  return LoadUnit<In>(from);
}

inline bool IsIntegerConversion(UINT16 conversion) {
  return conversion == 'd' || conversion == 'u' || conversion == 'x' || conversion == 'X' || conversion == 'p';
}

// A directive that is nothing but "%d", "%u", "%x", "%X" or "%p": no flag,
// width or precision, so the field is exactly its digits (and a "-"), laid
// out without the general machinery.
template <class Sink>
FORMAT_ALWAYS_INLINE void EmitPlainInteger(Sink &out, UINT16 conversion, UINT64 slot, CHAR8 *scratch) {
  CHAR8 *end = scratch + kScratchCharacters;
  CHAR8 *first;
  if (conversion == 'd') {
    UINT64 value = static_cast<UINT64>(static_cast<INT64>(static_cast<INT32>(slot)));
    if (static_cast<INT64>(value) < 0) {
      out.Put('-');
      value = 0 - value;
    }
    first = WriteDecimal(value, end);
  } else if (conversion == 'u') {
    first = WriteDecimal(slot & 0xFFFFFFFFULL, end);
  } else {
    // Hexadecimal is never negated: a 32-bit value keeps its low 32 bits.
    first = WriteHex(conversion == 'p' ? slot : slot & 0xFFFFFFFFULL, end);
  }
  out.template Copy<UINT8>(reinterpret_cast<const UINT8 *>(first), static_cast<UINTN>(end - first));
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
template <class In, class Sink>
inline void EmitLineEnd(Sink &out, UINT16 ch, const UINT8 *&format) {
  const bool bothCharacters = ConsumeLineEnd<In>(ch, format);
  out.Put('\r');
  if (bothCharacters) out.Put('\n');
}

// A line end after a directive's flags: laid out as 8-bit text like any field.
template <class In>
inline void PrepareLineEnd(Field &field, UINT16 ch, const UINT8 *&format) {
  field.attributes &= ~static_cast<UINTN>(FORMAT_ARG_WIDE);
  field.text = reinterpret_cast<const UINT8 *>(ConsumeLineEnd<In>(ch, format) ? kLineEnd : kCarriageReturn);
}

template <class In, class Out, bool kCountOnly>
void EFIAPI Walk(OutputSink<Out, kCountOnly> &out, FormatMap<In> &map, UINTN options, ArgumentCursor &arguments) {
  CHAR8 scratch[kScratchCharacters];
  Field field;
  const UINT8 *format = map.start;
  UINT16 ch = LoadUnit<In>(format);
  while (ch != 0 && out.HasRoom()) {
    if (!EndsLiteralRun(ch)) {
      ch = EmitLiteralRun<In>(out, format, map);
      continue;
    }
    if (ch != '%') {
      EmitLineEnd<In>(out, ch, format);
      format += sizeof(In);
      ch = LoadUnit<In>(format);
      continue;
    }

    const UINT16 conversion = LoadUnit<In>(format + sizeof(In));
    if (IsIntegerConversion(conversion)) {
      EmitPlainInteger(out, conversion, arguments.Next(), scratch);
      format += 2 * sizeof(In);
      ch = LoadUnit<In>(format);
      continue;
    }
    field.Reset(options);
    ch = ParseDirective<In>(format, field, arguments);
    if (IsIntegerConversion(ch)) {
      PrepareInteger(field, ch, arguments, scratch);
    } else if (ch == 's' || ch == 'S' || ch == 'a' || ch == 'c') {
      PrepareText(field, ch, arguments);
    } else if (ch == 'r' || ch == 'g' || ch == 't') {
      PrepareValue(field, ch, arguments, scratch);
    } else if (ch == '\r' || ch == '\n') {
      PrepareLineEnd<In>(field, ch, format);
    } else {
      field.UseSingleCharacter(ch);
    }
    LayOutField(out, field);
    format += sizeof(In);
    ch = LoadUnit<In>(format);
  }
}

template <class In, class Out>
UINTN RenderInto(VOID *buffer, UINTN capacity, UINTN options, FormatMap<In> &map, ArgumentCursor &arguments) {
  if ((options & FORMAT_COUNT_ONLY) != 0) {
    OutputSink<Out, true> out{nullptr, nullptr, 0};
    Walk(out, map, options, arguments);
    return out.counter;
  }
  UINT8 *start = static_cast<UINT8 *>(buffer);
  OutputSink<Out, false> out{start, start + (capacity - 1) * sizeof(Out), 0};
  Walk(out, map, options, arguments);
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
  ArgumentCursor cursor;
  VA_COPY(cursor.list, arguments);
  const UINTN result = (options & FORMAT_OUTPUT_WIDE) != 0
                           ? RenderInto<In, UINT16>(buffer, capacity, options, map, cursor)
                           : RenderInto<In, UINT8>(buffer, capacity, options, map, cursor);
  VA_END(cursor.list);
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
