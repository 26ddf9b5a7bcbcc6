// CRC-32 (IEEE 802.3, reflected, as zlib's crc32): the checksum of every
// journal block, so a torn write is never read as a record.
#pragma once
#include "firmware/uefi_types.h"

UINT32 Crc32(const UINT8* bytes, UINTN size);
