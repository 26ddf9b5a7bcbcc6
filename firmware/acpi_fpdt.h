// The Firmware Performance Data Table (FPDT, ACPI 5.0 and later) and the
// Firmware Basic Boot Performance Table (FBPT) its pointer record names:
// the firmware's own timestamps of this boot, in nanoseconds. Declared from
// the public ACPI layouts.
#pragma once
#include "firmware/acpi_tables.h"

#pragma pack(push, 1)

// Every performance record, in the FPDT and in the FBPT, begins so.
struct ACPI_PERFORMANCE_RECORD_HEADER {
  UINT16 Type;
  UINT8 Length;  // of the whole record, header included
  UINT8 Revision;
};

// FPDT record type 0: where the FBPT lies.
struct ACPI_FBPT_POINTER_RECORD {
  ACPI_PERFORMANCE_RECORD_HEADER Header;
  UINT32 Reserved;
  UINT64 FbptAddress;  // physical
};

// The FBPT's own header: no checksum, only a signature and a length.
struct ACPI_FBPT_HEADER {
  UINT32 Signature;  // "FBPT"
  UINT32 Length;     // of the whole table, header included
};

// FBPT record type 2: the basic boot performance data, timer values in
// nanoseconds since the platform's reset; zero where not recorded.
struct ACPI_BASIC_BOOT_PERFORMANCE_RECORD {
  ACPI_PERFORMANCE_RECORD_HEADER Header;
  UINT32 Reserved;
  UINT64 ResetEnd;                 // the firmware image began to run
  UINT64 OsLoaderLoadImageStart;   // LoadImage of the OS loader (here: this application)
  UINT64 OsLoaderStartImageStart;  // StartImage of it
  UINT64 ExitBootServicesEntry;
  UINT64 ExitBootServicesExit;
};

#pragma pack(pop)

#define ACPI_FPDT_SIGNATURE ACPI_SIGNATURE_32('F', 'P', 'D', 'T')
#define ACPI_FBPT_SIGNATURE ACPI_SIGNATURE_32('F', 'B', 'P', 'T')
#define ACPI_FPDT_FBPT_POINTER_TYPE 0x0000
#define ACPI_FBPT_BASIC_BOOT_TYPE 0x0002

static_assert(sizeof(ACPI_PERFORMANCE_RECORD_HEADER) == 4);
static_assert(EFI_OFFSET_OF(ACPI_PERFORMANCE_RECORD_HEADER, Length) == 2 &&
              EFI_OFFSET_OF(ACPI_PERFORMANCE_RECORD_HEADER, Revision) == 3);
static_assert(sizeof(ACPI_FBPT_POINTER_RECORD) == 16 && EFI_OFFSET_OF(ACPI_FBPT_POINTER_RECORD, FbptAddress) == 8);
static_assert(sizeof(ACPI_FBPT_HEADER) == 8 && EFI_OFFSET_OF(ACPI_FBPT_HEADER, Length) == 4);
static_assert(sizeof(ACPI_BASIC_BOOT_PERFORMANCE_RECORD) == 48);
static_assert(EFI_OFFSET_OF(ACPI_BASIC_BOOT_PERFORMANCE_RECORD, ResetEnd) == 8 &&
              EFI_OFFSET_OF(ACPI_BASIC_BOOT_PERFORMANCE_RECORD, OsLoaderLoadImageStart) == 16 &&
              EFI_OFFSET_OF(ACPI_BASIC_BOOT_PERFORMANCE_RECORD, OsLoaderStartImageStart) == 24 &&
              EFI_OFFSET_OF(ACPI_BASIC_BOOT_PERFORMANCE_RECORD, ExitBootServicesExit) == 40);
