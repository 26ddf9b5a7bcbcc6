// EFI_SYSTEM_TABLE, EFI_BOOT_SERVICES and EFI_RUNTIME_SERVICES for x86-64.
// Services the system never calls are plain slots; the layout stays exact.
#pragma once
#include "firmware/simple_text_input.h"
#include "firmware/simple_text_output.h"
#include "firmware/uefi_types.h"

// Types the firmware's tables so that each service call is a jump through a pointer at a fixed
// offset. EFI_SYSTEM_TABLE is the root: ConIn and ConOut lead to the console, BootServices to pool
// memory, protocol lookup and delays, RuntimeServices to the clock and the reset,
// ConfigurationTable to tables such as ACPI's. The firmware fills these structures, so slot order
// and size are binding: a VOID* slot may be given its function type in place, but none may be
// added, dropped or moved. The assertions at the end check this at compile time.
typedef EFI_STATUS(EFIAPI* EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer);
typedef EFI_STATUS(EFIAPI* EFI_FREE_POOL)(VOID* Buffer);
// The unit is microseconds, so one second is 1000000.
typedef EFI_STATUS(EFIAPI* EFI_STALL)(UINTN Microseconds);
// Interface receives a pointer to the firmware's own instance; unlike a handle buffer it is not
// passed to FreePool.
typedef EFI_STATUS(EFIAPI* EFI_HANDLE_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface);
typedef EFI_STATUS(EFIAPI* EFI_GET_TIME)(EFI_TIME* Time, EFI_TIME_CAPABILITIES* Capabilities);
// The numbers are passed to the firmware, so the order here is fixed: ByProtocol has to be 2.
typedef enum { AllHandles, ByRegisterNotify, ByProtocol } EFI_LOCATE_SEARCH_TYPE;
// The handle buffer comes from the pool: the caller frees it with FreePool.
typedef EFI_STATUS(EFIAPI* EFI_LOCATE_HANDLE_BUFFER)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                                                     VOID* SearchKey, UINTN* NoHandles, EFI_HANDLE** Buffer);
// No status comes back: a reset that works does not return to the caller.
typedef VOID(EFIAPI* EFI_RESET_SYSTEM)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                       VOID* ResetData);

struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID* RaiseTPL;
  VOID* RestoreTPL;
  VOID* AllocatePages;
  VOID* FreePages;
  VOID* GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  VOID* CreateEvent;
  VOID* SetTimer;
  VOID* WaitForEvent;
  VOID* SignalEvent;
  VOID* CloseEvent;
  VOID* CheckEvent;
  VOID* InstallProtocolInterface;
  VOID* ReinstallProtocolInterface;
  VOID* UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  // Holds its place in the layout; without it every later service, Stall and LocateHandleBuffer
  // included, would be called through the wrong pointer.
  VOID* Reserved;
  VOID* RegisterProtocolNotify;
  VOID* LocateHandle;
  VOID* LocateDevicePath;
  VOID* InstallConfigurationTable;
  VOID* LoadImage;
  VOID* StartImage;
  VOID* Exit;
  VOID* UnloadImage;
  VOID* ExitBootServices;
  VOID* GetNextMonotonicCount;
  EFI_STALL Stall;
  VOID* SetWatchdogTimer;
  VOID* ConnectController;
  VOID* DisconnectController;
  VOID* OpenProtocol;
  VOID* CloseProtocol;
  VOID* OpenProtocolInformation;
  VOID* ProtocolsPerHandle;
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer;
  VOID* LocateProtocol;
  VOID* InstallMultipleProtocolInterfaces;
  VOID* UninstallMultipleProtocolInterfaces;
  VOID* CalculateCrc32;
  VOID* CopyMem;
  VOID* SetMem;
  VOID* CreateEventEx;
};

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_GET_TIME GetTime;
  VOID* SetTime;
  VOID* GetWakeupTime;
  VOID* SetWakeupTime;
  VOID* SetVirtualAddressMap;
  VOID* ConvertPointer;
  VOID* GetVariable;
  VOID* GetNextVariableName;
  VOID* SetVariable;
  VOID* GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM ResetSystem;
  VOID* UpdateCapsule;
  VOID* QueryCapsuleCapabilities;
  VOID* QueryVariableInfo;
};

// One entry of the system table's configuration table: a GUID naming what
// the firmware publishes (the ACPI tables, SMBIOS, ...) and where.
typedef struct {
  EFI_GUID VendorGuid;
  VOID* VendorTable;
} EFI_CONFIGURATION_TABLE;

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16* FirmwareVendor;
  // Four bytes of padding follow, which put ConsoleInHandle at offset 40 and ConIn at 48.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  EFI_BOOT_SERVICES* BootServices;
  // The only bound on a walk of ConfigurationTable, since no end entry marks its last element.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* ConfigurationTable;
};

typedef EFI_STATUS(EFIAPI* EFI_IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// The 24-byte header and five 8-byte slots before it: 24 + 5 * 8 = 64.
static_assert(EFI_OFFSET_OF(EFI_BOOT_SERVICES, AllocatePool) == 64);
static_assert(EFI_OFFSET_OF(EFI_BOOT_SERVICES, FreePool) == 72);
static_assert(EFI_OFFSET_OF(EFI_BOOT_SERVICES, HandleProtocol) == 152);
static_assert(EFI_OFFSET_OF(EFI_BOOT_SERVICES, Stall) == 248);
static_assert(EFI_OFFSET_OF(EFI_BOOT_SERVICES, LocateHandleBuffer) == 312);
// The header and 44 slots: 24 + 44 * 8 = 376. The size also catches a slot lost after
// LocateHandleBuffer, which the offset checks above would miss.
static_assert(sizeof(EFI_BOOT_SERVICES) == 376);
static_assert(EFI_OFFSET_OF(EFI_RUNTIME_SERVICES, GetTime) == 24);
static_assert(EFI_OFFSET_OF(EFI_RUNTIME_SERVICES, ResetSystem) == 104);
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 136);
static_assert(EFI_OFFSET_OF(EFI_SYSTEM_TABLE, FirmwareRevision) == 32);
static_assert(EFI_OFFSET_OF(EFI_SYSTEM_TABLE, ConIn) == 48);
static_assert(EFI_OFFSET_OF(EFI_SYSTEM_TABLE, ConOut) == 64);
static_assert(EFI_OFFSET_OF(EFI_SYSTEM_TABLE, RuntimeServices) == 88);
static_assert(EFI_OFFSET_OF(EFI_SYSTEM_TABLE, BootServices) == 96);
static_assert(EFI_OFFSET_OF(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 104 &&
              EFI_OFFSET_OF(EFI_SYSTEM_TABLE, ConfigurationTable) == 112);
static_assert(sizeof(EFI_SYSTEM_TABLE) == 120);
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24 && sizeof(EFI_LOCATE_SEARCH_TYPE) == 4 && ByProtocol == 2);
