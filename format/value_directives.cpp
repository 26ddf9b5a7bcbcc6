/*
 * Turns one argument (a status code, a GUID or a time) into 8-bit text and attaches it to the
 * field for the ordinary text output to place. PrepareValue takes the argument from the cursor,
 * chooses a helper by the conversion and stores the pointer it gets back. That pointer leads
 * either to constant text or into the caller's scratch, filled by a nested FormatBuffer call. The
 * scratch must therefore hold kScratchCharacters and stay unchanged until the field has been
 * emitted.
 */
#include "format/value_directives.h"

#include "firmware/uefi_status.h"
#include "format/always_inline.h"
#include "format/status_names.h"

namespace format_engine {
namespace {

constexpr CHAR8 kNullGuid[] = "<null guid>";
constexpr CHAR8 kNullTime[] = "<null time>";
constexpr CHAR8 kStatusFallbackFormat[] = "%08X";
constexpr CHAR8 kGuidFormat[] = "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x";
constexpr CHAR8 kTimeFormat[] = "%02d/%02d/%04d  %02d:%02d";

// Members are read byte-wise: the caller's structure may sit at any address.
template <class Member>
UINT32 ReadMember(const UINT8* base, UINTN offset) {
  Member member;
  __builtin_memcpy(&member, base + offset, sizeof(Member));
  // Members are unsigned, so widening fills with zeros: a byte of 0xFF reaches "%02x" as 255 and
  // prints "ff".
  return member;
}

FORMAT_COLD const CHAR8* StatusText(UINT64 status, CHAR8* scratch) {
  if (EFI_ERROR(status)) {
    const UINT64 code = status & ~EFI_ERROR_BIT;
    // Error 2 becomes index 5 + 2 = 7, "Invalid Parameter". The lower bound matters: the error bit
    // with code 0 would otherwise give index 5, the name of a warning.
    if (code >= 1 && code <= kLastNamedError) return StatusName(kLastNamedWarning + code);
  } else if (status <= kLastNamedWarning) {
    return StatusName(status);
  }
  FormatBuffer(scratch, kScratchCharacters, 0, kStatusFallbackFormat, status);
  return scratch;
}

FORMAT_COLD const CHAR8* GuidText(const UINT8* guid, CHAR8* scratch) {
  if (guid == nullptr) return kNullGuid;
  // The eight bytes of Data4 print in memory order, two before the last dash and six after it,
  // while Data1 to Data3 print as integers.
  constexpr UINTN data4 = __builtin_offsetof(EFI_GUID, Data4);
  FormatBuffer(
      scratch, kScratchCharacters, 0, kGuidFormat, ReadMember<UINT32>(guid, __builtin_offsetof(EFI_GUID, Data1)),
      ReadMember<UINT16>(guid, __builtin_offsetof(EFI_GUID, Data2)),
      ReadMember<UINT16>(guid, __builtin_offsetof(EFI_GUID, Data3)), ReadMember<UINT8>(guid, data4 + 0),
      ReadMember<UINT8>(guid, data4 + 1), ReadMember<UINT8>(guid, data4 + 2), ReadMember<UINT8>(guid, data4 + 3),
      ReadMember<UINT8>(guid, data4 + 4), ReadMember<UINT8>(guid, data4 + 5), ReadMember<UINT8>(guid, data4 + 6),
      ReadMember<UINT8>(guid, data4 + 7));
  return scratch;
}

FORMAT_COLD const CHAR8* TimeText(const UINT8* time, CHAR8* scratch) {
  if (time == nullptr) return kNullTime;
  FormatBuffer(scratch, kScratchCharacters, 0, kTimeFormat,
               ReadMember<UINT8>(time, __builtin_offsetof(EFI_TIME, Month)),
               ReadMember<UINT8>(time, __builtin_offsetof(EFI_TIME, Day)),
               ReadMember<UINT16>(time, __builtin_offsetof(EFI_TIME, Year)),
               ReadMember<UINT8>(time, __builtin_offsetof(EFI_TIME, Hour)),
               ReadMember<UINT8>(time, __builtin_offsetof(EFI_TIME, Minute)));
  return scratch;
}

}  // namespace

FORMAT_COLD void EFIAPI PrepareValue(Field& field, UINT16 conversion, ArgumentCursor& arguments, CHAR8* scratch) {
  const UINT64 argument = arguments.Next();
  const UINT8* pointer = reinterpret_cast<const UINT8*>(static_cast<UINTN>(argument));
  const CHAR8* text = conversion == 'r'   ? StatusText(argument, scratch)
                      : conversion == 'g' ? GuidText(pointer, scratch)
                                          : TimeText(pointer, scratch);
  // The helpers return 8-bit text; with the wide flag left set, its bytes would be taken as 16-bit
  // characters.
  field.attributes &= ~static_cast<UINTN>(FORMAT_ARG_WIDE);
  field.text = reinterpret_cast<const UINT8*>(text);
}

}  // namespace format_engine
