// Names of the status codes: success, the five warnings, and errors 1 to 33.
#pragma once
#include "firmware/uefi_types.h"

namespace format_engine {

constexpr UINTN kStatusNameCount = 39;
constexpr UINTN kLastNamedWarning = 5;
constexpr UINTN kLastNamedError = 33;

// Entries 0-5 name the statuses 0-5; entry 5 + n names error n.
extern const CHAR8 *const StatusNames[kStatusNameCount];

}  // namespace format_engine
