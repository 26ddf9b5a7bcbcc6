// What a boot journals when journal=on: its start, how its countdown ended,
// and the stop that cycles=N asks for. With the journal off it does nothing
// and calls nothing.
#pragma once
#include "app/boot_volume.h"
#include "app/journal.h"
#include "app/settings.h"

struct CycleRecord {
  Journal journal;
  UINT64 boot = 0;  // of the run, from 1
  UINT64 timestampCounter = 0;
  EFI_TIME time = {};
  const CHAR8* previous = journal_layout::kPrevNone;
  const CHAR8* reset = "cold";
};

// Opens the journal if the settings ask for it and records this boot's start.
// Returns true when the run has reached its cycles=N: the boot then stops, as
// ESC would, after one line and a record saying so.
bool BeginCycleRecord(CycleRecord& record, const BootVolume& volume, const Settings& settings, UINT64 timestampCounter);

// Records how the countdown ended: ESC stops the run (JournalMark::Stopped),
// anything else is the reset about to be issued. Closes the journal.
void EndCycleRecord(CycleRecord& record, JournalMark mark, const CHAR8* end, EFI_STATUS lastRead);
