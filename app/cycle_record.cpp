#include "app/cycle_record.h"

#include "app/report_line.h"
#include "firmware/firmware_references.h"

namespace {

using namespace journal_layout;

JournalEntry NextEntry(const CycleRecord& record, JournalMark mark, const CHAR8* end, EFI_STATUS lastRead) {
  const Journal& journal = record.journal;
  const JournalRecordHead& newest = journal.newest;
  JournalEntry entry = {};
  entry.seq = journal.found ? newest.seq + 1 : 0;
  entry.boot = record.boot;
  entry.resets = (journal.found ? newest.resets : 0) + (mark == JournalMark::ResetIssued ? 1 : 0);
  entry.mark = mark;
  entry.end = end;
  entry.read = lastRead;
  entry.reset = mark == JournalMark::ResetIssued || mark == JournalMark::Started ? record.reset : "none";
  entry.previous = record.previous;
  entry.torn = journal.torn;
  entry.timestampCounter = record.timestampCounter;
  entry.time = record.time;
  return entry;
}

}  // namespace

bool BeginCycleRecord(CycleRecord& record, const BootVolume& volume, const Settings& settings,
                      UINT64 timestampCounter) {
  if (settings.cycles != 0 && !settings.journal) {
    ReportLine("cycles=%ld needs journal=on; the cycle goes on without a limit", settings.cycles);
  }
  if (!settings.journal) return false;
  Journal& journal = record.journal;
  if (!OpenJournal(volume, journal)) return false;
  record.timestampCounter = timestampCounter;
  record.reset = settings.reset == EfiResetWarm ? "warm" : "cold";
  if (EFI_ERROR(SavedRuntimeServices->GetTime(&record.time, nullptr))) record.time = {};

  if (journal.torn != 0) {
    ReportLine("journal: %ld torn record(s) skipped", journal.torn);
  }
  if (journal.found) {
    if (journal.newest.mark == JournalMark::Started) {
      record.previous = kPrevUnexpected;
      ReportLine("journal: boot %ld ended unexpectedly, before its reset", journal.newest.boot);
    } else {
      record.previous = kPrevOk;
    }
  }
  record.boot = (journal.found ? journal.newest.boot : 0) + 1;
  const UINT64 resets = journal.found ? journal.newest.resets : 0;
  if (settings.cycles != 0 && resets >= settings.cycles) {
    ReportLine("%a%ld%a%ld)", kStoppedWords, resets, kStoppedCountWords, settings.cycles);
    // A run stays stopped: one stop record, however often it boots again.
    if (journal.newest.mark != JournalMark::Stopped) {
      AppendJournalRecord(journal, NextEntry(record, JournalMark::Stopped, kEndCycles, EFI_NOT_STARTED));
    }
    CloseJournal(journal);
    return true;
  }
  ReportLine("journal: boot %ld of the run, %ld resets before it", record.boot, resets);
  AppendJournalRecord(journal, NextEntry(record, JournalMark::Started, kEndNone, EFI_NOT_STARTED));
  return false;
}

void EndCycleRecord(CycleRecord& record, JournalMark mark, const CHAR8* end, EFI_STATUS lastRead) {
  if (record.journal.file == nullptr) return;
  AppendJournalRecord(record.journal, NextEntry(record, mark, end, lastRead));
  CloseJournal(record.journal);
}
