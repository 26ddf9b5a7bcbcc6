// Base UEFI data types for x86-64, declared from the public UEFI layouts.
// Only compiler built-ins are used so the header builds freestanding.
#pragma once

typedef unsigned char UINT8;
typedef unsigned short UINT16;
typedef unsigned int UINT32;
typedef unsigned long long UINT64;
typedef signed char INT8;
typedef short INT16;
typedef int INT32;
typedef long long INT64;
typedef UINT64 UINTN;
typedef INT64 INTN;
typedef UINT8 BOOLEAN;
typedef char CHAR8;
// char16_t lets u"..." literals serve as firmware text in every build.
typedef char16_t CHAR16;
typedef void VOID;

typedef UINTN EFI_STATUS;
typedef VOID* EFI_HANDLE;
typedef VOID* EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_PHYSICAL_ADDRESS;

// Firmware calls use the Microsoft x64 convention, in the host build too.
#define EFIAPI __attribute__((ms_abi))

// Argument lists of EFIAPI variadic functions: one 64-bit slot per argument.
typedef __builtin_ms_va_list VA_LIST;
#define VA_START(list, last) __builtin_ms_va_start(list, last)
#define VA_ARG(list, type) __builtin_va_arg(list, type)
#define VA_END(list) __builtin_ms_va_end(list)
#define VA_COPY(dest, src) __builtin_ms_va_copy(dest, src)

#define EFI_OFFSET_OF(type, member) __builtin_offsetof(type, member)

typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;

typedef struct {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
} EFI_TIME;

// What GetTime can also report of the clock; the system passes none.
typedef struct {
  UINT32 Resolution;
  UINT32 Accuracy;
  BOOLEAN SetsToZero;
} EFI_TIME_CAPABILITIES;

typedef struct {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
} EFI_TABLE_HEADER;

typedef enum {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiUnacceptedMemoryType,
  EfiMaxMemoryType
} EFI_MEMORY_TYPE;

typedef enum { EfiResetCold, EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific } EFI_RESET_TYPE;

static_assert(sizeof(UINT8) == 1 && sizeof(UINT16) == 2 && sizeof(UINT32) == 4 && sizeof(UINT64) == 8);
static_assert(sizeof(CHAR16) == 2 && sizeof(CHAR8) == 1 && sizeof(UINTN) == sizeof(VOID*));
static_assert(sizeof(EFI_GUID) == 16 && alignof(EFI_GUID) == 4);
static_assert(EFI_OFFSET_OF(EFI_GUID, Data2) == 4 && EFI_OFFSET_OF(EFI_GUID, Data3) == 6 &&
              EFI_OFFSET_OF(EFI_GUID, Data4) == 8);
static_assert(sizeof(EFI_TIME) == 16);
static_assert(EFI_OFFSET_OF(EFI_TIME, Month) == 2 && EFI_OFFSET_OF(EFI_TIME, Day) == 3 &&
              EFI_OFFSET_OF(EFI_TIME, Hour) == 4 && EFI_OFFSET_OF(EFI_TIME, Minute) == 5 &&
              EFI_OFFSET_OF(EFI_TIME, Nanosecond) == 8 && EFI_OFFSET_OF(EFI_TIME, TimeZone) == 12);
static_assert(sizeof(EFI_TABLE_HEADER) == 24);
static_assert(sizeof(EFI_MEMORY_TYPE) == 4 && EfiBootServicesData == 4);
static_assert(sizeof(EFI_RESET_TYPE) == 4 && EfiResetCold == 0);
