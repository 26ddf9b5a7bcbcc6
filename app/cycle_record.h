// What a boot journals when journal=on: its start, how its countdown ended,
// and the stop that cycles=N asks for. With the journal off it does nothing
// and calls nothing.
#pragma once
#include "app/boot_volume.h"
#include "app/journal.h"
#include "app/settings.h"

// Filled by BeginCycleRecord.
struct CycleRecord {
  Journal journal;
  // This boot's record: its boot, previous boot, torn count, counter, time
  // and firmware texts, set once; each mark sets the rest.
  JournalEntry entry;
  const CHAR8* reset;  // "cold" or "warm"
};

// Opens the journal if the settings ask for it and records this boot's start,
// with `timing` and `devices` (app/firmware_view.h's texts, "" when not taken).
// Returns true when the run has reached its cycles=N: the boot then stops, as
// ESC would, after one line and a record saying so.
bool BeginCycleRecord(CycleRecord& record, const BootVolume& volume, const Settings& settings, UINT64 timestampCounter,
                      const CHAR8* timing, const CHAR8* devices);

// Records how the countdown ended: ESC stops the run (JournalMark::Stopped),
// anything else is the reset about to be issued. Closes the journal.
void EndCycleRecord(CycleRecord& record, JournalMark mark, const CHAR8* end, EFI_STATUS lastRead);
