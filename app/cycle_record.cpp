#include "app/cycle_record.h"

#include "app/report_line.h"
#include "firmware/firmware_references.h"

namespace {

using namespace journal_layout;

// Writes the next record of this boot: the fields every mark sets over the
// boot's own, kept in record.entry.
void AppendMark(CycleRecord& record, JournalMark mark, const CHAR8* end, EFI_STATUS lastRead) {
  const Journal& journal = record.journal;
  JournalEntry& entry = record.entry;
  entry.seq = journal.found ? journal.newest.seq + 1 : 0;
  entry.resets = (journal.found ? journal.newest.resets : 0) + (mark == JournalMark::ResetIssued ? 1 : 0);
  entry.mark = mark;
  entry.end = end;
  entry.read = lastRead;
  entry.reset = mark == JournalMark::Stopped ? "none" : record.reset;
  AppendJournalRecord(record.journal, entry);
}

// A clock gone wrong may report any bytes; the record's time field has room
// only for four digits of year and two of each other part (every part of a
// real time is below 64).
bool FitsTheRecord(const EFI_TIME& t) {
  return t.Year <= 9999 && (t.Month | t.Day | t.Hour | t.Minute | t.Second) < 64;
}

}  // namespace

bool BeginCycleRecord(CycleRecord& record, const BootVolume& volume, const Settings& settings, UINT64 timestampCounter,
                      const CHAR8* timing, const CHAR8* devices) {
  record.journal.file = nullptr;
  if (settings.cycles != 0 && !settings.journal) {
    ReportLine("cycles=%ld needs journal=on; cycling goes on without a limit", settings.cycles);
  }
  if (!settings.journal) return false;
  Journal& journal = record.journal;
  if (!OpenJournal(volume, journal)) return false;
  JournalEntry& entry = record.entry;
  entry.previous = kPrevNone;
  entry.timing = timing;
  entry.devices = devices;
  entry.torn = journal.torn;
  entry.timestampCounter = timestampCounter;
  record.reset = settings.reset == EfiResetWarm ? "warm" : "cold";
  if (EFI_ERROR(SavedRuntimeServices->GetTime(&entry.time, nullptr)) || !FitsTheRecord(entry.time)) entry.time = {};

  if (journal.torn != 0) {
    ReportLine("journal: %ld torn record(s) skipped", journal.torn);
  }
  if (journal.found) {
    if (journal.newest.mark == JournalMark::Started) {
      entry.previous = kPrevUnexpected;
      ReportLine("journal: boot %ld ended unexpectedly, before its reset", journal.newest.boot);
    } else {
      entry.previous = kPrevOk;
    }
  }
  entry.boot = (journal.found ? journal.newest.boot : 0) + 1;
  const UINT64 resets = journal.found ? journal.newest.resets : 0;
  if (settings.cycles != 0 && resets >= settings.cycles) {
    ReportLine(kStoppedLine, resets, settings.cycles);
    // A run stays stopped: one stop record, however often it boots again.
    if (journal.newest.mark != JournalMark::Stopped)
      AppendMark(record, JournalMark::Stopped, kEndCycles, EFI_NOT_STARTED);
    CloseJournal(journal);
    return true;
  }
  ReportLine("journal: boot %ld of the run, %ld resets before it", entry.boot, resets);
  AppendMark(record, JournalMark::Started, kEndNone, EFI_NOT_STARTED);
  return false;
}

void EndCycleRecord(CycleRecord& record, JournalMark mark, const CHAR8* end, EFI_STATUS lastRead) {
  if (record.journal.file == nullptr) return;
  AppendMark(record, mark, end, lastRead);
  CloseJournal(record.journal);
}
