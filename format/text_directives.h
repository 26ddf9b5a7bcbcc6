// %s %S %a %c: caller-supplied text placed into the field.
#pragma once
#include "format/argument_cursor.h"
#include "format/field.h"

namespace format_engine {

void EFIAPI PrepareText(Field& field, UINT16 conversion, ArgumentCursor& arguments);

}  // namespace format_engine
