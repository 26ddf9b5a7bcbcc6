// %d %u %x %X %p: the value becomes reversed digits in the call's scratch.
#pragma once
#include "format/argument_cursor.h"
#include "format/field.h"

namespace format_engine {

void PrepareInteger(Field &field, UINT16 conversion, ArgumentCursor &arguments, CHAR8 *scratch);

}  // namespace format_engine
