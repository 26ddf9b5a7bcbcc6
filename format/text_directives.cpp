#include "format/text_directives.h"

#include "format/always_inline.h"

namespace format_engine {
namespace {

constexpr CHAR8 kNullString[] = "<null string>";

}  // namespace

FORMAT_COLD void EFIAPI PrepareText(Field& field, UINT16 conversion, ArgumentCursor& arguments) {
  if (conversion == 'c') {
    field.UseSingleCharacter(static_cast<UINT16>(arguments.Next()));
    return;
  }
  if (conversion == 's' || conversion == 'S') field.attributes |= FORMAT_ARG_WIDE;
  field.text = reinterpret_cast<const UINT8*>(static_cast<UINTN>(arguments.Next()));
  if (field.text == nullptr) {
    field.attributes &= ~static_cast<UINTN>(FORMAT_ARG_WIDE);
    field.text = reinterpret_cast<const UINT8*>(kNullString);
  }
  // Without a precision the whole text is taken and no minimum length applies.
  if (!field.Has(FORMAT_HAS_PRECISION)) field.precision = 0;
}

}  // namespace format_engine
