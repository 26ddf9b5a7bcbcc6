#include "format/status_names.h"

namespace format_engine {

namespace {

constexpr const CHAR8* kNames[kStatusNameCount] = {
    "Success",                 //  0
    "Warning Unknown Glyph",   //  1
    "Warning Delete Failure",  //  2
    "Warning Write Failure",   //  3
    "Warning Buffer Too Small",
    "Warning Stale Data",
    "Load Error",  // error 1
    "Invalid Parameter",
    "Unsupported",
    "Bad Buffer Size",
    "Buffer Too Small",
    "Not Ready",
    "Device Error",
    "Write Protected",
    "Out of Resources",
    "Volume Corrupt",  // error 10
    "Volume Full",
    "No Media",
    "Media changed",
    "Not Found",
    "Access Denied",
    "No Response",
    "No mapping",
    "Time out",
    "Not started",
    "Already started",  // error 20
    "Aborted",
    "ICMP Error",
    "TFTP Error",
    "Protocol Error",
    "Incompatible Version",
    "Security Violation",
    "CRC Error",
    "End of Media",
    "Reserved (29)",
    "Reserved (30)",  // error 30
    "End of File",
    "Invalid Language",
    "Compromised Data",  // error 33
};

constexpr UINTN PackedLength() {
  UINTN length = 0;
  for (const CHAR8* name : kNames) length += __builtin_strlen(name) + 1;
  return length;
}

// The names one after another, each with its terminator, and where each
// starts: 16-bit offsets instead of a table of pointers, which the image would
// also have to relocate.
struct PackedNames {
  CHAR8 text[PackedLength()];
  UINT16 starts[kStatusNameCount];
  constexpr PackedNames() : text{}, starts{} {
    UINTN at = 0;
    for (UINTN i = 0; i < kStatusNameCount; ++i) {
      starts[i] = static_cast<UINT16>(at);
      for (const CHAR8* c = kNames[i]; *c != 0; ++c) text[at++] = *c;
      text[at++] = 0;
    }
  }
};
constexpr PackedNames kPackedNames;
static_assert(PackedLength() <= 0xFFFF, "every start fits 16 bits");

}  // namespace

const CHAR8* StatusName(UINTN index) { return kPackedNames.text + kPackedNames.starts[index]; }

}  // namespace format_engine
