// EFI_LOADED_IMAGE_PROTOCOL: what the firmware knows of a started image, on
// its image handle: the device and path it was loaded from and its load
// options (a boot entry's or the shell's arguments).
#pragma once
#include "firmware/device_path.h"
#include "firmware/uefi_types.h"

struct EFI_SYSTEM_TABLE;

inline constexpr EFI_GUID EFI_LOADED_IMAGE_PROTOCOL_GUID = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

typedef EFI_STATUS(EFIAPI* EFI_IMAGE_UNLOAD)(EFI_HANDLE ImageHandle);

typedef struct {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL* FilePath;
  VOID* Reserved;
  UINT32 LoadOptionsSize;  // in bytes
  VOID* LoadOptions;
  VOID* ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_IMAGE_UNLOAD Unload;
} EFI_LOADED_IMAGE_PROTOCOL;

static_assert(EFI_OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 24);
static_assert(EFI_OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 32);
static_assert(EFI_OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 48);
static_assert(EFI_OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 56);
static_assert(EFI_OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType) == 80);
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 96);
