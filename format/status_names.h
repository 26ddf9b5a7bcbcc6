// Names of the status codes: success, the five warnings, and errors 1 to 33.
#pragma once
#include "firmware/uefi_types.h"

namespace format_engine {

constexpr UINTN kStatusNameCount = 39;
constexpr UINTN kLastNamedWarning = 5;
constexpr UINTN kLastNamedError = 33;

// Names 0-5 are those of the statuses 0-5; name 5 + n is that of error n.
const CHAR8* StatusName(UINTN index);

}  // namespace format_engine
