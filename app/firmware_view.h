// What one boot saw of the firmware: its boot timing and its device
// inventory, taken when the settings ask for them (timing=on, devices=on) or
// the journal keeps them (journal=on), as the key=value text the journal
// record and the console lines share:
//   fpdt=<status> reset-end=<ns> load-image=<ns> start-image=<ns> flags=<none|list> tsc-hz=<hz>
//   dev=blk:<n>/<hash>,pci:<n>/<hash>,usb:<n>/<hash>,net:<n>/<hash>,gop:<n>/<hash>
// and, when taken, before the journal's lines and the countdown, the lines
//   reboot-stress: firmware boot source=<fpdt|tsc> <the timing text> since-reset=<ns>
//   reboot-stress: devices <the devices text>
// A figure the machine could not get is 0: the FPDT stamps unless fpdt=ok,
// tsc-hz and since-reset with the flag no-hz. A class that could not be
// listed is 0/FFFFFFFF (a class without handles is 0/00000000). Hashes are
// 8 upper-case hex digits, counts at most DEVICE_COUNT_SHOWN_MOST.
// With none of the three settings nothing is taken and no firmware is called.
#pragma once
#include "app/boot_timing.h"
#include "app/device_inventory.h"
#include "app/settings.h"

// The texts' longest, with their terminators: every figure at its widest,
// counts at 4 digits.
#define TIMING_TEXT_BYTES 168

// Filled by TakeFirmwareView, whatever the settings.
struct FirmwareView {
  BootTiming timing;
  DeviceInventory devices;
  CHAR8 timingText[TIMING_TEXT_BYTES];    // "" when not taken
  CHAR8 devicesText[DEVICES_TEXT_BYTES];  // "" when not taken
};

// Takes what the settings ask for and, with timing=on and devices=on, shows
// their lines. A class of devices that cannot be listed is one line of its
// own with devices=on; a firmware without a usable FPDT says so in the
// timing line (fpdt=<why>, source=tsc).
void TakeFirmwareView(FirmwareView& view, const Settings& settings, UINT64 entryCounter, const CpuClock& clock);

// The flags as text: "none", or their names joined by commas
// ("zero,decreasing,ticks,no-hz").
void BootTimingFlagsText(UINT8 flags, CHAR8 (&text)[32]);
