#include "app/device_inventory.h"

#include "app/report_line.h"
#include "firmware/firmware_references.h"
#include "format/format.h"

namespace {

constexpr UINT32 kFnvBasis = 2166136261u;
constexpr UINT32 kFnvPrime = 16777619u;

// Each class's protocol and its short name, in DeviceClass's order.
struct ClassProtocol {
  EFI_GUID protocol;
  CHAR8 name[4];
};
constexpr ClassProtocol kClasses[kDeviceClasses] = {
    {EFI_BLOCK_IO_PROTOCOL_GUID, "blk"},        {EFI_PCI_IO_PROTOCOL_GUID, "pci"},
    {EFI_USB_IO_PROTOCOL_GUID, "usb"},          {EFI_SIMPLE_NETWORK_PROTOCOL_GUID, "net"},
    {EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, "gop"},
};

}  // namespace

UINT32 DevicePathHash(const EFI_DEVICE_PATH_PROTOCOL* path) {
  UINT32 hash = kFnvBasis;
  const UINT8* bytes = reinterpret_cast<const UINT8*>(path);
  for (UINTN walked = 0; bytes != nullptr && walked + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= DEVICE_PATH_LONGEST;) {
    const UINT8* node = bytes + walked;
    const UINTN length = node[2] | (static_cast<UINTN>(node[3]) << 8);
    // A node shorter than its header or running past the bound ends the
    // walk before it: a broken path hashes the same each time.
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || walked + length > DEVICE_PATH_LONGEST) break;
    for (UINTN i = 0; i < length; ++i) hash = (hash ^ node[i]) * kFnvPrime;
    if (node[0] == END_DEVICE_PATH_TYPE && node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) break;
    walked += length;
  }
  return hash;
}

void DeviceInventoryText(const DeviceInventory& inventory, CHAR8 (&text)[DEVICES_TEXT_BYTES]) {
  // Each class followed by a comma; the last comma is cut.
  UINTN at = FormatBuffer(text, sizeof text, 0, "dev=");
  for (UINTN c = 0; c < kDeviceClasses; ++c) {
    const DeviceClassCount& counted = inventory.classes[c];
    at += FormatBuffer(text + at, sizeof text - at, 0, "%a:%u/%08X,", kClasses[c].name, counted.handles, counted.hash);
  }
  text[at - 1] = '\0';
}

void TakeDeviceInventory(DeviceInventory& inventory, bool report) {
  for (UINTN c = 0; c < kDeviceClasses; ++c) {
    DeviceClassCount& counted = inventory.classes[c];
    counted = {0, 0};
    UINTN handleCount = 0;
    EFI_HANDLE* handles = nullptr;
    const EFI_STATUS status =
        SavedBootServices->LocateHandleBuffer(ByProtocol, &kClasses[c].protocol, nullptr, &handleCount, &handles);
    // No handle of the protocol is a count of zero, not a fault.
    if (status == EFI_NOT_FOUND) continue;
    if (EFI_ERROR(status) || handles == nullptr) {
      // Not listed: no figures, and a hash no sum of paths is likely to give.
      counted.hash = 0xFFFFFFFF;
      if (report) ReportLine("devices: %a not listed (%r)", kClasses[c].name, status);
      continue;
    }
    for (UINTN h = 0; h < handleCount; ++h) {
      VOID* path = nullptr;
      if (EFI_ERROR(SavedBootServices->HandleProtocol(handles[h], &EFI_DEVICE_PATH_PROTOCOL_GUID, &path))) {
        path = nullptr;
      }
      counted.hash += DevicePathHash(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path));
    }
    counted.handles =
        handleCount > DEVICE_COUNT_SHOWN_MOST ? DEVICE_COUNT_SHOWN_MOST : static_cast<UINT32>(handleCount);
    SavedBootServices->FreePool(handles);
  }
}
