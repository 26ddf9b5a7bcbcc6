// EFI_SIMPLE_FILE_SYSTEM_PROTOCOL: a volume's file system, on its device
// handle; OpenVolume gives the root directory.
#pragma once
#include "firmware/file_protocol.h"
#include "firmware/uefi_types.h"

// HandleProtocol, given this GUID and a volume's device handle, yields the interface below; its
// OpenVolume hands back the EFI_FILE_PROTOCOL from which files on that volume are opened.
inline constexpr EFI_GUID EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = {
    0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This,
                                                                        EFI_FILE_PROTOCOL** Root);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME OpenVolume;
};

// Calls load the function pointer from this offset, right after the 8-byte Revision.
static_assert(EFI_OFFSET_OF(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8);
static_assert(sizeof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL) == 16);
