#include "app/crc32.h"

namespace {

// Four bits at a time: a 64-byte table instead of a 1 KiB one keeps the image
// small, at two lookups a byte.
constexpr UINT32 kNibbleTable[16] = {
    0x00000000, 0x1DB71064, 0x3B6E20C8, 0x26D930AC, 0x76DC4190, 0x6B6B51F4, 0x4DB26158, 0x5005713C,
    0xEDB88320, 0xF00F9344, 0xD6D6A3E8, 0xCB61B38C, 0x9B64C2B0, 0x86D3D2D4, 0xA00AE278, 0xBDBDF21C,
};

}  // namespace

UINT32 Crc32(const UINT8* bytes, UINTN size) {
  UINT32 crc = 0xFFFFFFFF;
  for (UINTN i = 0; i < size; ++i) {
    crc ^= bytes[i];
    crc = (crc >> 4) ^ kNibbleTable[crc & 0xF];
    crc = (crc >> 4) ^ kNibbleTable[crc & 0xF];
  }
  return ~crc;
}
