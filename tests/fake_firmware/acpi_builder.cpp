/*
 * Lays out a small set of ACPI tables as byte vectors and ties them together by host address. Good
 * fills in the fixed contents at hard-coded offsets, then Link writes the pointers and the
 * checksums over them. Anything that reallocates or copies a vector makes the stored addresses
 * stale, so Link must run again.
 */
#include "tests/fake_firmware/acpi_builder.h"

#include <cstring>

namespace fake_firmware {
namespace {

// Fills the common header but leaves the checksum at byte 9 zero, for Link to set once the
// contents are final.
std::vector<UINT8> DescriptionTable(const char* signature, std::size_t length) {
  std::vector<UINT8> table(length, 0);
  std::memcpy(table.data(), signature, 4);
  AcpiTables::Put<UINT32>(table, 4, static_cast<UINT32>(length));
  table[8] = 1;  // revision
  std::memcpy(table.data() + 10, "RBSTRS", 6);
  return table;
}

}  // namespace

AcpiTables AcpiTables::Good(UINT64 resetEnd, UINT64 loadImageStart, UINT64 startImageStart) {
  AcpiTables t;
  t.rsdp.assign(sizeof(ACPI_RSDP), 0);
  std::memcpy(t.rsdp.data(), "RSD PTR ", 8);
  std::memcpy(t.rsdp.data() + 9, "RBSTRS", 6);
  t.rsdp[15] = 2;
  Put<UINT32>(t.rsdp, 20, sizeof(ACPI_RSDP));
  t.xsdt = DescriptionTable("XSDT", sizeof(ACPI_DESCRIPTION_HEADER) + 2 * 8);
  t.other = DescriptionTable("APIC", sizeof(ACPI_DESCRIPTION_HEADER));
  t.fpdt = DescriptionTable("FPDT", sizeof(ACPI_DESCRIPTION_HEADER) + 16 + 16);
  // An S3 pointer record first (type 1), then the FBPT pointer record.
  Put<UINT16>(t.fpdt, 36, 1);
  t.fpdt[38] = 16;
  t.fpdt[39] = 1;
  // The first record takes bytes 36 to 51, so this one starts at 52 and its address field, 8 bytes
  // in, is at 60, where Link writes.
  Put<UINT16>(t.fpdt, 52, ACPI_FPDT_FBPT_POINTER_TYPE);
  t.fpdt[54] = 16;
  t.fpdt[55] = 1;
  // The FBPT: its header, a record of another type, the basic boot record.
  t.fbpt.assign(8 + 8 + sizeof(ACPI_BASIC_BOOT_PERFORMANCE_RECORD), 0);
  std::memcpy(t.fbpt.data(), "FBPT", 4);
  Put<UINT32>(t.fbpt, 4, static_cast<UINT32>(t.fbpt.size()));
  Put<UINT16>(t.fbpt, 8, 0x1000);
  t.fbpt[10] = 8;
  Put<UINT16>(t.fbpt, 16, ACPI_FBPT_BASIC_BOOT_TYPE);
  t.fbpt[18] = sizeof(ACPI_BASIC_BOOT_PERFORMANCE_RECORD);
  t.fbpt[19] = 2;
  // The record starts at 16, after the 8-byte header and the 8-byte foreign record.
  Put<UINT64>(t.fbpt, 16 + 8, resetEnd);
  Put<UINT64>(t.fbpt, 16 + 16, loadImageStart);
  Put<UINT64>(t.fbpt, 16 + 24, startImageStart);
  t.Link();
  return t;
}

void AcpiTables::Link() {
  // A foreign entry first: the walk must pick the ACPI 2.0 one by its GUID.
  entries[0] = {{0xEB9D2D31, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}, other.data()};
  entries[1] = {EFI_ACPI_20_TABLE_GUID, rsdp.data()};
  Put<UINT64>(rsdp, 24, AddressOf(xsdt));
  Put<UINT64>(xsdt, 36, AddressOf(other));
  Put<UINT64>(xsdt, 44, AddressOf(fpdt));
  Put<UINT64>(fpdt, 60, AddressOf(fbpt));
  rsdp[8] = 0;
  // This checksum comes first, as byte 8 lies within the range the next one sums.
  FixChecksum(rsdp, 8, ACPI_RSDP_V1_BYTES);
  FixChecksum(rsdp, 32, sizeof(ACPI_RSDP));
  FixChecksum(xsdt, 9);
  FixChecksum(other, 9);
  FixChecksum(fpdt, 9);
}

void AcpiTables::FixChecksum(std::vector<UINT8>& table, std::size_t checksumAt, std::size_t length) {
  if (length == 0) length = table[4] | table[5] << 8 | table[6] << 16 | static_cast<std::size_t>(table[7]) << 24;
  table[checksumAt] = 0;
  UINT8 sum = 0;
  for (std::size_t i = 0; i < length && i < table.size(); ++i) sum = static_cast<UINT8>(sum + table[i]);
  // Makes the bytes sum to 0 modulo 256: a sum of 0xF0 gives 0x10.
  table[checksumAt] = static_cast<UINT8>(-sum);
}

}  // namespace fake_firmware
