// ACPI's root tables as the firmware publishes them: the RSDP (found through
// the system table's configuration table) and the XSDT it points to, whose
// entries are the physical addresses of every other table. Declared from the
// public ACPI layouts; packed, since the tables sit at any byte address.
#pragma once
#include "firmware/uefi_types.h"

// The configuration table entry that holds the ACPI 2.0+ RSDP.
inline constexpr EFI_GUID EFI_ACPI_20_TABLE_GUID = {
    0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

// A 4-character signature as the 32-bit little-endian word it is in memory,
// compared at once.
#define ACPI_SIGNATURE_32(a, b, c, d)                                                        \
  (static_cast<UINT32>(a) | (static_cast<UINT32>(b) << 8) | (static_cast<UINT32>(c) << 16) | \
   (static_cast<UINT32>(d) << 24))
#define ACPI_XSDT_SIGNATURE ACPI_SIGNATURE_32('X', 'S', 'D', 'T')
// "RSD PTR " as a 64-bit word.
#define ACPI_RSDP_SIGNATURE 0x2052545020445352ULL

#pragma pack(push, 1)

struct ACPI_RSDP {
  UINT64 Signature;  // "RSD PTR "
  UINT8 Checksum;    // the first 20 bytes sum to zero
  CHAR8 OemId[6];
  UINT8 Revision;  // 2 and later have Length, XsdtAddress and ExtendedChecksum
  UINT32 RsdtAddress;
  UINT32 Length;  // of the whole structure
  UINT64 XsdtAddress;
  UINT8 ExtendedChecksum;  // all Length bytes sum to zero
  UINT8 Reserved[3];
};

// The first 20 bytes: the ACPI 1.0 structure the first checksum covers.
#define ACPI_RSDP_V1_BYTES 20
#define ACPI_RSDP_REVISION_2 2

// Every system description table begins with this header.
struct ACPI_DESCRIPTION_HEADER {
  UINT32 Signature;  // four characters
  UINT32 Length;     // of the whole table, header included
  UINT8 Revision;
  UINT8 Checksum;  // all Length bytes sum to zero
  CHAR8 OemId[6];
  CHAR8 OemTableId[8];
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
};

// The XSDT: the header, then 64-bit table addresses to its Length, only
// 4-byte aligned in the table.
struct ACPI_XSDT_ENTRY {
  UINT64 Address;
};

#pragma pack(pop)

static_assert(sizeof(ACPI_RSDP) == 36 && sizeof(ACPI_XSDT_ENTRY) == 8 && alignof(ACPI_XSDT_ENTRY) == 1);
static_assert(EFI_OFFSET_OF(ACPI_RSDP, Checksum) == 8 && EFI_OFFSET_OF(ACPI_RSDP, Revision) == 15 &&
              EFI_OFFSET_OF(ACPI_RSDP, RsdtAddress) == 16 && EFI_OFFSET_OF(ACPI_RSDP, Length) == 20 &&
              EFI_OFFSET_OF(ACPI_RSDP, XsdtAddress) == 24 && EFI_OFFSET_OF(ACPI_RSDP, ExtendedChecksum) == 32);
static_assert(sizeof(ACPI_DESCRIPTION_HEADER) == 36);
static_assert(EFI_OFFSET_OF(ACPI_DESCRIPTION_HEADER, Length) == 4 &&
              EFI_OFFSET_OF(ACPI_DESCRIPTION_HEADER, Revision) == 8 &&
              EFI_OFFSET_OF(ACPI_DESCRIPTION_HEADER, Checksum) == 9 &&
              EFI_OFFSET_OF(ACPI_DESCRIPTION_HEADER, OemId) == 10 &&
              EFI_OFFSET_OF(ACPI_DESCRIPTION_HEADER, OemTableId) == 16 &&
              EFI_OFFSET_OF(ACPI_DESCRIPTION_HEADER, CreatorRevision) == 32);
