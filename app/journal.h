// The journal file beside the application, as one boot uses it: opened and
// checked once, scanned for the newest record of the run, then written in
// place, one block a mark, each flushed. It never grows, moves or creates
// anything: every write lies inside the size the host made it. Any fault is
// one console line, after which this boot goes on without the journal.
#pragma once
#include "app/boot_volume.h"
#include "app/journal_record.h"

// Blocks read at once while scanning.
#define JOURNAL_SCAN_BLOCKS 32

// Filled by OpenJournal.
struct Journal {
  EFI_FILE_PROTOCOL* file;  // null: no journal this boot
  JournalHeader header;
  UINT64 fileSize;
  // The newest intact record of the run, when `found`.
  bool found;
  JournalRecordHead newest;
  // Records that could have been the newest but failed their CRC.
  UINT64 torn;
};

// Opens, checks and scans the journal. False, after one line, when there is
// no usable journal.
bool OpenJournal(const BootVolume& volume, Journal& journal);

// Writes `entry` into the slot after the newest record and flushes it; on
// success it becomes the newest. A failure is one line and closes the journal.
void AppendJournalRecord(Journal& journal, const JournalEntry& entry);

void CloseJournal(Journal& journal);
