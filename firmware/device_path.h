// EFI_DEVICE_PATH_PROTOCOL: a device path is a list of variable-length nodes,
// each a type, a subtype and its own length, ended by an end node. Only the
// media file-path node is read here (where the image lies on its volume).
#pragma once
#include "firmware/uefi_types.h"

typedef struct {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];  // of the whole node, header included; little-endian, unaligned
} EFI_DEVICE_PATH_PROTOCOL;

#define MEDIA_DEVICE_PATH 0x04
#define MEDIA_FILEPATH_DP 0x04
#define END_DEVICE_PATH_TYPE 0x7F

// A media file-path node: the header, then a terminated 16-bit path name.
#define SIZE_OF_FILEPATH_DEVICE_PATH 4

static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4 && alignof(EFI_DEVICE_PATH_PROTOCOL) == 1);
