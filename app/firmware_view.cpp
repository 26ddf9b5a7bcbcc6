/*
 * Turns the boot timing and the device inventory into key=value texts, each taken for its own
 * setting or for the journal but printed here only for its own setting.
 */
#include "app/firmware_view.h"

#include "app/report_line.h"
#include "format/format.h"

void BootTimingFlagsText(UINT8 flags, CHAR8 (&text)[32]) {
  // The names, each ended by a comma, in the flags' bit order; the last comma
  // written is cut.
  static constexpr CHAR8 kNames[] = "zero,decreasing,ticks,no-hz,none,";
  UINTN at = 0;
  const CHAR8* name = kNames;
  flags |= flags == 0 ? 0x10 : 0;  // "none"
  // The inner loop stops on a name's comma and the outer step passes over it. Flags 0x05 write
  // "zero,ticks,", 11 characters, and the cut at text[10] leaves "zero,ticks".
  for (UINTN bit = 0; bit < 5; ++bit, ++name) {
    for (; *name != ','; ++name) {
      if ((flags >> bit & 1) != 0) text[at++] = *name;
    }
    if ((flags >> bit & 1) != 0) text[at++] = ',';
  }
  text[at - 1] = '\0';
}

void TakeFirmwareView(FirmwareView& view, const Settings& settings, UINT64 entryCounter, const CpuClock& clock) {
  // Both texts start empty, so a half that is not taken still reaches the journal record as a
  // terminated "".
  view.timingText[0] = view.devicesText[0] = '\0';
  if (settings.timing || settings.journal) {
    BootTiming& t = view.timing;
    MeasureBootTiming(t, entryCounter, clock);
    CHAR8 flags[32];
    BootTimingFlagsText(t.flags, flags);
    FormatBuffer(view.timingText, sizeof view.timingText, 0,
                 "fpdt=%a reset-end=%lu load-image=%lu start-image=%lu flags=%a tsc-hz=%lu", FpdtStatusWord(t.fpdt),
                 t.record.resetEnd, t.record.loadImageStart, t.record.startImageStart, flags, t.counterHz);
    if (settings.timing) {
      // The stamps' source; since-reset is the counter's whichever it is.
      const CHAR8* source = t.fpdt == FpdtStatus::Found ? "fpdt" : "tsc";
      ReportLine("firmware boot source=%a %a since-reset=%lu", source, view.timingText, t.sinceReset);
    }
  }
  if (settings.devices || settings.journal) {
    TakeDeviceInventory(view.devices, settings.devices);
    DeviceInventoryText(view.devices, view.devicesText);
    if (settings.devices) ReportLine("devices %a", view.devicesText);
  }
}
