// One journal block as text: the record the application writes, the fixed
// fields it reads back, and the header the host wrote. The layout is
// app/journal_layout.h's.
#pragma once
#include "app/journal_layout.h"
#include "firmware/uefi.h"

typedef UINT8 JournalBlock[journal_layout::kRecordBytes];

enum class JournalMark { Started, ResetIssued, Stopped };

// Everything one record says.
struct JournalEntry {
  UINT64 seq;
  UINT64 boot;    // of the run, from 1
  UINT64 resets;  // resets issued in the run, this record's included
  JournalMark mark;
  const CHAR8* end;         // journal_layout::kEnd...
  EFI_STATUS read;          // the countdown's last ReadKeyStroke; EFI_NOT_STARTED before it
  const CHAR8* reset;       // "cold", "warm", or "none"
  const CHAR8* previous;    // journal_layout::kPrev...
  UINT64 torn;              // torn records skipped when this boot read the journal
  UINT64 timestampCounter;  // the CPU's, at entry
  EFI_TIME time;            // GetTime's, zero when it failed or was out of range
  // What the boot saw of the firmware (app/firmware_view.h), "" when not taken.
  const CHAR8* timing;
  const CHAR8* devices;
};

// The header: the run's identity, as the header's text gives it, and the
// ring's size.
struct JournalHeader {
  CHAR8 run[journal_layout::kGuidCharacters + 1];  // terminated
  UINT64 records;
};

// The fixed fields of a record of the run.
struct JournalRecordHead {
  UINT64 seq;
  UINT64 boot;
  UINT64 resets;
  JournalMark mark;
};

// Renders `entry` of run `run` (the header's text) into `block`: text padded
// with spaces, the CRC and a line feed.
void FormatJournalRecord(JournalBlock& block, const CHAR8* run, const JournalEntry& entry);

// The block's CRC field matches its bytes.
bool JournalBlockIntact(const JournalBlock& block);

// A header the application can use: the layout's magic, an upper-case GUID,
// its record size, a ring count within bounds, and an intact CRC.
bool ParseJournalHeader(const JournalBlock& block, JournalHeader& header);

// The fixed fields of a record whose run text is `runText` (the header's). False for an empty slot, another run's
// record or a block whose fields do not parse; the CRC is not checked here.
bool ParseJournalRecordHead(const JournalBlock& block, const CHAR8* runText, JournalRecordHead& head);
