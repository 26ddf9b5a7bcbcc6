// %r %g %t: firmware values rendered as 8-bit text, by name or by a nested
// rendering into the call's scratch.
#pragma once
#include "format/argument_cursor.h"
#include "format/field.h"

namespace format_engine {

void EFIAPI PrepareValue(Field& field, UINT16 conversion, ArgumentCursor& arguments, CHAR8* scratch);

}  // namespace format_engine
