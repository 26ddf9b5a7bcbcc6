// ACPI tables built in host memory for the fake firmware's configuration
// table: an RSDP, an XSDT, an FPDT and its FBPT, linked by their addresses
// and checksummed, which a test then damages one way or another.
#pragma once

#include <cstdint>
#include <vector>

#include "firmware/uefi.h"

namespace fake_firmware {

struct AcpiTables {
  // Each table's bytes; Link() writes the addresses and checksums into them.
  std::vector<UINT8> rsdp, xsdt, fpdt, fbpt;
  // Another table the XSDT lists before the FPDT (an "APIC" with its header only).
  std::vector<UINT8> other;
  EFI_CONFIGURATION_TABLE entries[2] = {};  // a foreign entry, then the ACPI 2.0 one

  // Tables of a firmware that records these stamps, linked.
  static AcpiTables Good(UINT64 resetEnd, UINT64 loadImageStart, UINT64 startImageStart);

  // Writes the addresses (RSDP -> XSDT -> other, FPDT -> FBPT) and makes
  // every checksum good. A test damages the tables after this.
  void Link();
  // Recomputes one table's checksum byte over its first `length` bytes (its
  // own length field when 0).
  static void FixChecksum(std::vector<UINT8>& table, std::size_t checksumAt, std::size_t length = 0);

  static UINT64 AddressOf(const std::vector<UINT8>& table) { return reinterpret_cast<UINTN>(table.data()); }
  template <typename T>
  static void Put(std::vector<UINT8>& table, std::size_t at, T value) {
    for (std::size_t i = 0; i < sizeof value; ++i)
      table[at + i] = static_cast<UINT8>(static_cast<UINT64>(value) >> (8 * i));
  }
};

}  // namespace fake_firmware
