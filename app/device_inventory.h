// The device check: for each class of device the firmware drives, how many
// handles carry its protocol and one hash of all their device paths: the sum
// of each path's hash, so the same devices give the same figures whatever
// order the firmware lists them in, and a device gone or added changes it.
#pragma once
#include "firmware/uefi.h"

enum DeviceClass : UINT8 { kBlockIo, kPciIo, kUsbIo, kNetwork, kGraphics, kDeviceClasses };

// A class that could not be listed (LocateHandleBuffer failed) has no
// figures: 0 handles and the hash FFFFFFFF.
struct DeviceClassCount {
  UINT32 handles;  // at most DEVICE_COUNT_SHOWN_MOST
  UINT32 hash;     // the sum of the paths' hashes; 0 for no handles
};

struct DeviceInventory {
  DeviceClassCount classes[kDeviceClasses];
};

// Counts are capped here, so the journal record's length is bounded.
#define DEVICE_COUNT_SHOWN_MOST 9999
// Device paths longer than this are damage: the walk stops there.
#define DEVICE_PATH_LONGEST 4096

// FNV-1a over the path's bytes up to and including its end node, walked node
// by node within DEVICE_PATH_LONGEST; a node shorter than its header, or one
// running past the bound, ends the walk before it. A null path hashes as no
// bytes at all.
UINT32 DevicePathHash(const EFI_DEVICE_PATH_PROTOCOL* path);
// The inventory as the journal and the devices line give it:
//   dev=blk:<n>/<hash>,pci:<n>/<hash>,usb:<n>/<hash>,net:<n>/<hash>,gop:<n>/<hash>
// <n> in decimal, <hash> in 8 upper-case hex digits.
#define DEVICES_TEXT_BYTES 96
void DeviceInventoryText(const DeviceInventory& inventory, CHAR8 (&text)[DEVICES_TEXT_BYTES]);

// Lists every class's handles and hashes their device paths. A class that
// cannot be listed is one console line when `report`, and no figures.
void TakeDeviceInventory(DeviceInventory& inventory, bool report);
