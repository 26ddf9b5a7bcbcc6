#include "app/firmware_boot_record.h"

namespace {

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) {
  const UINT64* x = reinterpret_cast<const UINT64*>(&a);
  const UINT64* y = reinterpret_cast<const UINT64*>(&b);
  return x[0] == y[0] && x[1] == y[1];
}

// The firmware hands out physical addresses, identity-mapped while boot
// services run. Zero, a wrap-around or an end past any physical address is a
// pointer to nowhere; so is a table larger than any the firmware makes.
const UINT8* Reachable(UINT64 address, UINT64 length) {
  if (address == 0 || length > ACPI_LARGEST_TABLE || address > ACPI_HIGHEST_ADDRESS - length) return nullptr;
  return reinterpret_cast<const UINT8*>(address);
}

bool SumsToZero(const VOID* table, UINTN length) {
  const UINT8* bytes = static_cast<const UINT8*>(table);
  UINT8 sum = 0;
  for (UINTN i = 0; i < length; ++i) sum = static_cast<UINT8>(sum + bytes[i]);
  return sum == 0;
}

// A description table at `address` with `signature`, its whole length
// reachable and summing to zero; null otherwise.
const ACPI_DESCRIPTION_HEADER* DescriptionTable(UINT64 address, UINT32 signature) {
  const auto* header =
      reinterpret_cast<const ACPI_DESCRIPTION_HEADER*>(Reachable(address, sizeof(ACPI_DESCRIPTION_HEADER)));
  if (header == nullptr || header->Signature != signature || header->Length < sizeof(ACPI_DESCRIPTION_HEADER) ||
      Reachable(address, header->Length) == nullptr || !SumsToZero(header, header->Length)) {
    return nullptr;
  }
  return header;
}

// The first record of `type` with at least `least` bytes among the records
// from `at` to `end`. Null when there is none, or when a record's length
// runs past `end` or is shorter than a header: `malformed` then.
const ACPI_PERFORMANCE_RECORD_HEADER* FindRecord(const UINT8* at, const UINT8* end, UINT16 type, UINT8 least,
                                                 bool& malformed) {
  for (; at < end; at += reinterpret_cast<const ACPI_PERFORMANCE_RECORD_HEADER*>(at)->Length) {
    const auto* record = reinterpret_cast<const ACPI_PERFORMANCE_RECORD_HEADER*>(at);
    if (end - at < static_cast<INTN>(sizeof(ACPI_PERFORMANCE_RECORD_HEADER)) ||
        record->Length < sizeof(ACPI_PERFORMANCE_RECORD_HEADER) || record->Length > end - at) {
      malformed = true;
      return nullptr;
    }
    if (record->Type == type && record->Length >= least) return record;
  }
  return nullptr;
}

FpdtStatus FindFpdt(const EFI_CONFIGURATION_TABLE* tables, UINTN count, const ACPI_DESCRIPTION_HEADER*& fpdt) {
  if (tables == nullptr) count = 0;
  if (count > CONFIGURATION_TABLES_READ) count = CONFIGURATION_TABLES_READ;
  UINTN i = 0;
  while (i < count && !SameGuid(tables[i].VendorGuid, EFI_ACPI_20_TABLE_GUID)) ++i;
  if (i == count) return FpdtStatus::NoAcpi;
  const UINT64 rsdpAddress = reinterpret_cast<UINTN>(tables[i].VendorTable);
  const auto* rsdp = reinterpret_cast<const ACPI_RSDP*>(Reachable(rsdpAddress, sizeof(ACPI_RSDP)));
  if (rsdp == nullptr || rsdp->Signature != ACPI_RSDP_SIGNATURE || !SumsToZero(rsdp, ACPI_RSDP_V1_BYTES)) {
    return FpdtStatus::BadRsdp;
  }
  if (rsdp->Revision < ACPI_RSDP_REVISION_2) return FpdtStatus::OldRsdp;
  if (rsdp->Length < sizeof(ACPI_RSDP) || Reachable(rsdpAddress, rsdp->Length) == nullptr ||
      !SumsToZero(rsdp, rsdp->Length)) {
    return FpdtStatus::BadRsdp;
  }
  const ACPI_DESCRIPTION_HEADER* xsdt = DescriptionTable(rsdp->XsdtAddress, ACPI_XSDT_SIGNATURE);
  if (xsdt == nullptr) return FpdtStatus::BadXsdt;
  // The entries run to the XSDT's length; a partial last entry is none.
  const auto* entries = reinterpret_cast<const ACPI_XSDT_ENTRY*>(xsdt + 1);
  const UINTN entryCount = (xsdt->Length - sizeof(ACPI_DESCRIPTION_HEADER)) / sizeof(ACPI_XSDT_ENTRY);
  for (i = 0; i < entryCount; ++i) {
    // An entry leading nowhere may be any table; only the FPDT's matters.
    const UINT64 address = entries[i].Address;
    const auto* header =
        reinterpret_cast<const ACPI_DESCRIPTION_HEADER*>(Reachable(address, sizeof(ACPI_DESCRIPTION_HEADER)));
    if (header != nullptr && header->Signature == ACPI_FPDT_SIGNATURE) {
      fpdt = DescriptionTable(address, ACPI_FPDT_SIGNATURE);
      return fpdt == nullptr ? FpdtStatus::BadFpdt : FpdtStatus::Found;
    }
  }
  return FpdtStatus::NoFpdt;
}

}  // namespace

FpdtStatus FindFirmwareBootRecord(const EFI_CONFIGURATION_TABLE* tables, UINTN count, FirmwareBootRecord& record) {
  const ACPI_DESCRIPTION_HEADER* fpdt = nullptr;
  const FpdtStatus status = FindFpdt(tables, count, fpdt);
  if (status != FpdtStatus::Found) return status;

  bool malformed = false;
  const UINT8* fpdtBytes = reinterpret_cast<const UINT8*>(fpdt);
  const auto* pointer = reinterpret_cast<const ACPI_FBPT_POINTER_RECORD*>(
      FindRecord(fpdtBytes + sizeof(ACPI_DESCRIPTION_HEADER), fpdtBytes + fpdt->Length, ACPI_FPDT_FBPT_POINTER_TYPE,
                 sizeof(ACPI_FBPT_POINTER_RECORD), malformed));
  if (pointer == nullptr) return FpdtStatus::BadFpdt;

  const UINT64 fbptAddress = pointer->FbptAddress;
  const auto* fbpt = reinterpret_cast<const ACPI_FBPT_HEADER*>(Reachable(fbptAddress, sizeof(ACPI_FBPT_HEADER)));
  if (fbpt == nullptr || fbpt->Signature != ACPI_FBPT_SIGNATURE || fbpt->Length < sizeof(ACPI_FBPT_HEADER) ||
      Reachable(fbptAddress, fbpt->Length) == nullptr) {
    return FpdtStatus::BadFbpt;
  }
  const UINT8* fbptBytes = reinterpret_cast<const UINT8*>(fbpt);
  const auto* boot = reinterpret_cast<const ACPI_BASIC_BOOT_PERFORMANCE_RECORD*>(
      FindRecord(fbptBytes + sizeof(ACPI_FBPT_HEADER), fbptBytes + fbpt->Length, ACPI_FBPT_BASIC_BOOT_TYPE,
                 sizeof(ACPI_BASIC_BOOT_PERFORMANCE_RECORD), malformed));
  if (boot == nullptr) return malformed ? FpdtStatus::BadFbpt : FpdtStatus::NoRecord;
  record = {boot->ResetEnd, boot->OsLoaderLoadImageStart, boot->OsLoaderStartImageStart};
  return FpdtStatus::Found;
}

const CHAR8* FpdtStatusWord(FpdtStatus status) {
  // In FpdtStatus's order, one after another.
  static constexpr CHAR8 kWords[] = "ok\0no-acpi\0old-rsdp\0bad-rsdp\0bad-xsdt\0no-fpdt\0bad-fpdt\0bad-fbpt\0no-record";
  const CHAR8* word = kWords;
  for (UINT8 n = static_cast<UINT8>(status); n > 0; --n) {
    while (*word++ != '\0') {
    }
  }
  return word;
}
