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

// The texts of a line end inside a directive: a lone carriage return, and a
// full line end for a line feed or a pair.
constexpr const CHAR8* kLineEnds[2] = {"\r", "\r\n"};

// A run of plain characters: each is a one-character field with nothing to lay
// out, so the run is copied in one go, cut at the end of the buffer. Runs are
// the commonest thing copied: when the widths agree the copy is made here,
// else by the shared copy out of line.
template <class In, class Out>
inline void EmitLiteralRun(OutputSink<Out>& out, const UINT8* from, UINTN length) {
  if (length == 1) {  // one character between two stops is common
    out.Put(LoadUnit<In>(from));
  } else if constexpr (sizeof(In) == sizeof(Out)) {
    const UINTN writes = out.Take(length);
    CopyUnits<In, Out>(out.position, from, writes);
    out.position += writes * sizeof(Out);
  } else {
    out.Copy(from, length, sizeof(In));
  }
}

inline bool IsIntegerConversion(UINT16 conversion) {
  return conversion == 'd' || conversion == 'u' || conversion == 'x' || conversion == 'X' || conversion == 'p';
}

// `ch`, a carriage return or a line feed, is followed by `next`. True when the
// two are a pair (carriage return + line feed, or line feed + carriage
// return), whose second character the line end consumes.
inline bool IsLineEndPair(UINT16 ch, UINT16 next) { return ch == '\n' ? next == '\r' : next == '\n'; }

// A directive whose argument is a text, a value, a line end or a single
// character, laid out from the field its flags made. A line end's text was
// chosen by the caller, which reads the format.
template <class Out>
__attribute__((noinline)) FORMAT_COLD void EmitTextField(OutputSink<Out>& out, Field field, UINT16 ch,
                                                         ArgumentCursor& arguments) {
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

// A directive that is not an integer: a text, a value, a single character or
// a line end after its flags. `format` points at the conversion character;
// returns where the directive's last character is.
template <class Out>
__attribute__((noinline)) FORMAT_COLD const UINT8* EmitOtherDirective(OutputSink<Out>& out, const UINT8* format,
                                                                      UINT16 ch, UINTN attributes, UINTN width,
                                                                      UINTN precision, ArgumentCursor& arguments) {
  Field other;
  other.Reset(attributes);
  other.width = width;
  other.precision = precision;
  if (ch == '\r' || ch == '\n') {
    // Laid out as 8-bit text like any field.
    const bool wide = (attributes & FORMAT_INPUT_WIDE) != 0;
    const UINTN unit = wide ? 2 : 1;
    const bool pair = IsLineEndPair(ch, LoadFormatUnit(format + unit, wide));
    if (pair) format += unit;
    other.attributes &= ~static_cast<UINTN>(FORMAT_ARG_WIDE);
    other.text = reinterpret_cast<const UINT8*>(kLineEnds[ch == '\n' || pair]);
  }
  EmitTextField(out, other, ch, arguments);
  return format;
}

// The walk keeps its sink, argument list and map position in locals, so they
// stay in registers: literals, line ends and plain decimal integers are
// handled in it, and every other directive is parsed in it; its field is laid
// out one call further, from a copy of the sink.
template <class In, class Out>
FORMAT_ALWAYS_INLINE OutputSink<Out> Walk(OutputSink<Out> out, const FormatMap& map, UINTN options, VA_LIST arguments) {
  StopCursor stops(map);
  const UINT8* const start = map.start;
  UINTN index = 0;  // characters of the format consumed
  for (;;) {
    // The literals up to the next stop, then the stop itself.
    const UINTN stop = stops.From<In>(index);
    if (stop != index) EmitLiteralRun<In>(out, start + index * sizeof(In), stop - index);
    const UINT8* format = start + stop * sizeof(In);
    const UINT16 ch = LoadUnit<In>(format);
    if (ch == 0 || !out.HasRoom()) return out;
    stops.Pass();

    if (ch != '%') {
      // A line end outside a directive, written directly; cut like any text
      // when the buffer fills between the two characters.
      const bool pair = IsLineEndPair(ch, LoadUnit<In>(format + sizeof(In)));
      if (pair) format += sizeof(In);
      out.Put('\r');
      if (ch == '\n' || pair) out.Put('\n');
    } else {
      const UINT16 conversion = LoadUnit<In>(format + sizeof(In));
      VA_LIST next = arguments;
      // Only where the widths agree, as in the console's and most callers' use.
      if (sizeof(In) == sizeof(Out) && (conversion == 'd' || conversion == 'u') &&
          EmitPlainDecimal(out, conversion, VA_ARG(next, UINT64))) {
        arguments = next;
        format += sizeof(In);
      } else {
        // Flags, a width, a precision or another conversion: parsed here, laid
        // out one call further from a copy of the sink.
        ArgumentCursor cursor{arguments};
        Field field;
        field.Reset(options);
        const UINT16 directive = ParseDirective(format, sizeof(In) == 2, field, cursor);
        OutputSink<Out> other = out;
        if (IsIntegerConversion(directive)) {
          LayOutInteger(other, field.attributes, field.width, field.precision, directive, cursor.Next());
        } else {
          format = EmitOtherDirective(other, format, directive, field.attributes, field.width, field.precision, cursor);
        }
        out = other;
        arguments = cursor.list;
      }
    }
    index = static_cast<UINTN>(format - start) / sizeof(In) + 1;  // past the stop's last character
  }
}

// A counting sink starts and stays with no room; a writing one is terminated
// where it stopped.
template <class In, class Out>
FORMAT_ALWAYS_INLINE UINTN RenderInto(VOID* buffer, UINTN capacity, UINTN options, const FormatMap& map,
                                      VA_LIST arguments) {
  UINT8* start = (options & FORMAT_COUNT_ONLY) != 0 ? nullptr : static_cast<UINT8*>(buffer);
  UINT8* end = start == nullptr ? nullptr : start + (capacity - 1) * sizeof(Out);
  const OutputSink<Out> out = Walk<In>(OutputSink<Out>{start, end, 0}, map, options, arguments);
  if (out.Counting()) return out.unwritten;
  StoreUnit<Out>(out.position, 0);  // the end always leaves room for it
  return static_cast<UINTN>(out.position - start) / sizeof(Out);
}

}  // namespace
}  // namespace format_engine

UINTN EFIAPI FormatBufferArgs(VOID* buffer, UINTN capacity, UINTN options, const VOID* format, VA_LIST arguments) {
  using namespace format_engine;
  const bool countOnly = (options & FORMAT_COUNT_ONLY) != 0;
  if (capacity != 0 && !countOnly && buffer == nullptr) return 0;
  if (format == nullptr && (capacity != 0 || countOnly)) return 0;
  if (capacity > FORMAT_MAX_CHARACTERS) return 0;
  // The format is measured (its bounded length, as BoundedLength8/16 count it) in the same pass that maps it.
  FormatMap map;
  if ((options & FORMAT_INPUT_WIDE) != 0) {
    Measure<UINT16>(map, static_cast<const UINT8*>(format));
  } else {
    Measure<UINT8>(map, static_cast<const UINT8*>(format));
  }
  if (map.length > FORMAT_MAX_CHARACTERS) return 0;
  if (!countOnly && capacity == 0) return 0;

  options &= FORMAT_CALLER_OPTIONS;
  VA_LIST cursor;
  VA_COPY(cursor, arguments);
  const bool wideIn = (options & FORMAT_INPUT_WIDE) != 0;
  UINTN result;
  if ((options & FORMAT_OUTPUT_WIDE) != 0) {
    result = wideIn ? RenderInto<UINT16, UINT16>(buffer, capacity, options, map, cursor)
                    : RenderInto<UINT8, UINT16>(buffer, capacity, options, map, cursor);
  } else {
    result = wideIn ? RenderInto<UINT16, UINT8>(buffer, capacity, options, map, cursor)
                    : RenderInto<UINT8, UINT8>(buffer, capacity, options, map, cursor);
  }
  VA_END(cursor);
  return result;
}

UINTN EFIAPI FormatBuffer(VOID* buffer, UINTN capacity, UINTN options, const VOID* format, ...) {
  VA_LIST arguments;
  VA_START(arguments, format);
  const UINTN result = FormatBufferArgs(buffer, capacity, options, format, arguments);
  VA_END(arguments);
  return result;
}
