// The firmware's own timestamps of this boot, found through its ACPI tables:
// the configuration table's ACPI 2.0 entry, the RSDP, the XSDT, the FPDT, its
// FBPT pointer record and the FBPT's basic boot performance record. Every
// length, checksum and address is checked before a byte is read through it:
// a damaged table is a status word, never a read out of bounds.
#pragma once
#include "firmware/uefi.h"

enum class FpdtStatus : UINT8 {
  Found,
  NoAcpi,    // no ACPI 2.0 entry in the configuration table
  OldRsdp,   // an RSDP of revision 0 or 1: no XSDT
  BadRsdp,   // signature, checksum, length or XSDT address wrong
  BadXsdt,   // signature, length or checksum wrong
  NoFpdt,    // the XSDT lists no FPDT
  BadFpdt,   // its length, checksum or records are wrong, or it has no FBPT pointer
  BadFbpt,   // the pointer leads nowhere, or signature or length are wrong
  NoRecord,  // the FBPT holds no whole basic boot performance record
};

// The basic boot performance record's stamps, nanoseconds since reset.
struct FirmwareBootRecord {
  UINT64 resetEnd;
  UINT64 loadImageStart;
  UINT64 startImageStart;
};

// Tables and addresses beyond these are damage: they bound what one boot
// reads when a pointer is wrong.
#define ACPI_LARGEST_TABLE (1024 * 1024)
#define ACPI_HIGHEST_ADDRESS (1ULL << 52)
#define CONFIGURATION_TABLES_READ 256

// Walks the configuration table `tables` of `count` entries; fills `record`
// only when it returns FpdtStatus::Found.
FpdtStatus FindFirmwareBootRecord(const EFI_CONFIGURATION_TABLE* tables, UINTN count, FirmwareBootRecord& record);

// The status as the journal and the timing line give it: "ok", "no-acpi", ...
const CHAR8* FpdtStatusWord(FpdtStatus status);
