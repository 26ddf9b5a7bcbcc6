// The caller's argument list: one 64-bit slot per argument, read in order.
#pragma once
#include "firmware/uefi_types.h"

namespace format_engine {

struct ArgumentCursor {
  VA_LIST list;

  // Every read takes a whole slot; directives narrow the value themselves.
  UINT64 Next() { return VA_ARG(list, UINT64); }
};

}  // namespace format_engine
