// EFI_DEVICE_PATH_PROTOCOL: a device path is a list of variable-length nodes,
// each a type, a subtype and its own length, ended by an end node. The media
// file-path node is read (where the image lies on its volume); the device
// inventory reads whole paths as bytes.
#pragma once
#include "firmware/uefi_types.h"

inline constexpr EFI_GUID EFI_DEVICE_PATH_PROTOCOL_GUID = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

typedef struct {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];  // of the whole node, header included; little-endian, unaligned
} EFI_DEVICE_PATH_PROTOCOL;

#define MEDIA_DEVICE_PATH 0x04
#define MEDIA_FILEPATH_DP 0x04
#define END_DEVICE_PATH_TYPE 0x7F
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xFF

// A media file-path node: the header, then a terminated 16-bit path name.
#define SIZE_OF_FILEPATH_DEVICE_PATH 4

static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4 && alignof(EFI_DEVICE_PATH_PROTOCOL) == 1);
