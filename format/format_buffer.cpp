// The engine's entry points: preconditions, set-up, the walk over the format,
// the dispatch of each directive, and termination.
#include "format/argument_cursor.h"
#include "format/character_units.h"
#include "format/directive_parser.h"
#include "format/field.h"
#include "format/field_layout.h"
#include "format/format.h"
#include "format/integer_directive.h"
#include "format/output_sink.h"
#include "format/text_directives.h"
#include "format/value_directives.h"

namespace format_engine {
namespace {

constexpr CHAR8 kLineEnd[] = "\r\n";
constexpr CHAR8 kCarriageReturn[] = "\r";

inline bool EndsLiteralRun(UINT16 ch) { return ch == 0 || ch == '%' || ch == '\r' || ch == '\n'; }

// `format` rests on a carriage return or a line feed; a pair is consumed whole.
template <class In>
inline void PrepareLineEnd(Field &field, UINT16 ch, const UINT8 *&format) {
  const UINT16 next = LoadUnit<In>(format + sizeof(In));
  field.attributes &= ~static_cast<UINTN>(FORMAT_ARG_WIDE);
  if (ch == '\n') {
    field.text = reinterpret_cast<const UINT8 *>(kLineEnd);
    if (next == '\r') format += sizeof(In);
  } else if (next == '\n') {
    field.text = reinterpret_cast<const UINT8 *>(kLineEnd);
    format += sizeof(In);
  } else {
    field.text = reinterpret_cast<const UINT8 *>(kCarriageReturn);
  }
}

template <class In, class Out>
void Walk(OutputSink<Out> &out, const UINT8 *format, UINTN options, ArgumentCursor &arguments) {
  const bool countOnly = (options & FORMAT_COUNT_ONLY) != 0;
  CHAR8 scratch[kScratchCharacters];
  Field field;
  UINT16 ch = LoadUnit<In>(format);
  while (ch != 0 && (countOnly || out.HasRoom())) {
    if (!EndsLiteralRun(ch)) {
      // A run of plain characters: each is a one-character field with nothing to lay out.
      do {
        out.Put(ch);
        format += sizeof(In);
        ch = LoadUnit<In>(format);
      } while (!EndsLiteralRun(ch) && (countOnly || out.HasRoom()));
      continue;
    }

    field.Reset(options);
    if (ch == '%') ch = ParseDirective<In>(format, field, arguments);
    switch (ch) {
      case 'd':
      case 'u':
      case 'x':
      case 'X':
      case 'p':
        PrepareInteger(field, ch, arguments, scratch);
        break;
      case 's':
      case 'S':
      case 'a':
      case 'c':
        PrepareText(field, ch, arguments);
        break;
      case 'r':
      case 'g':
      case 't':
        PrepareValue(field, ch, arguments, scratch);
        break;
      case '\r':
      case '\n':
        PrepareLineEnd<In>(field, ch, format);
        break;
      default:
        field.UseSingleCharacter(ch);
        break;
    }
    LayOutField(out, field);
    format += sizeof(In);
    ch = LoadUnit<In>(format);
  }
}

template <class Out>
UINTN RenderInto(VOID *buffer, UINTN capacity, UINTN options, const VOID *format, ArgumentCursor &arguments) {
  const bool countOnly = (options & FORMAT_COUNT_ONLY) != 0;
  UINT8 *start = countOnly ? nullptr : static_cast<UINT8 *>(buffer);
  OutputSink<Out> out{start, start == nullptr ? nullptr : start + (capacity - 1) * sizeof(Out), 0};
  const UINT8 *text = static_cast<const UINT8 *>(format);
  if ((options & FORMAT_INPUT_WIDE) != 0) {
    Walk<UINT16, Out>(out, text, options, arguments);
  } else {
    Walk<UINT8, Out>(out, text, options, arguments);
  }
  if (countOnly) return out.counter;
  StoreUnit<Out>(out.position, 0);  // the end always leaves room for it
  return static_cast<UINTN>(out.position - start) / sizeof(Out);
}

}  // namespace
}  // namespace format_engine

UINTN EFIAPI FormatBufferArgs(VOID *buffer, UINTN capacity, UINTN options, const VOID *format, VA_LIST arguments) {
  const bool countOnly = (options & FORMAT_COUNT_ONLY) != 0;
  if (capacity != 0 && !countOnly && buffer == nullptr) return 0;
  if (format == nullptr && (capacity != 0 || countOnly)) return 0;
  if (capacity > FORMAT_MAX_CHARACTERS) return 0;
  const UINTN formatLength = (options & FORMAT_INPUT_WIDE) != 0
                                 ? BoundedLength16(static_cast<const CHAR16 *>(format))
                                 : BoundedLength8(static_cast<const CHAR8 *>(format));
  if (formatLength > FORMAT_MAX_CHARACTERS) return 0;
  if (!countOnly && capacity == 0) return 0;

  options &= FORMAT_CALLER_OPTIONS;
  format_engine::ArgumentCursor cursor;
  VA_COPY(cursor.list, arguments);
  const UINTN result = (options & FORMAT_OUTPUT_WIDE) != 0
                           ? format_engine::RenderInto<UINT16>(buffer, capacity, options, format, cursor)
                           : format_engine::RenderInto<UINT8>(buffer, capacity, options, format, cursor);
  VA_END(cursor.list);
  return result;
}

UINTN EFIAPI FormatBuffer(VOID *buffer, UINTN capacity, UINTN options, const VOID *format, ...) {
  VA_LIST arguments;
  VA_START(arguments, format);
  const UINTN result = FormatBufferArgs(buffer, capacity, options, format, arguments);
  VA_END(arguments);
  return result;
}
