/*
 * Opens and checks a ring of records in a file, finds the newest one and overwrites slots in
 * place. OpenJournal settles the header and the file's size before Scan reads the ring, and the
 * later steps rely on that: the record count used as a divisor is at least 2, and every slot lies
 * inside the file. A non-null journal.file is the sign of a usable journal. A fault after opening
 * goes through Fail, which closes the file and nulls the pointer, so later appends return at once.
 */
#include "app/journal.h"

#include "app/report_line.h"
#include "firmware/firmware_references.h"

namespace {

using namespace journal_layout;

void ReportFault(const CHAR8* what, EFI_STATUS status) {
  ReportLine("journal %a %a (%r); the cycle goes on without it", kJournalFileName, what, status);
}

void Fail(Journal& journal, const CHAR8* what, EFI_STATUS status) {
  ReportFault(what, status);
  CloseJournal(journal);
}

// Reads exactly `size` bytes at `position`, which the caller has checked lie
// inside the file.
EFI_STATUS ReadAt(EFI_FILE_PROTOCOL* file, UINT64 position, VOID* buffer, UINTN size) {
  EFI_STATUS status = file->SetPosition(file, position);
  if (EFI_ERROR(status)) return status;
  UINTN read = size;
  status = file->Read(file, &read, buffer);
  // A read that meets the end of the file succeeds with fewer bytes; without this check the rest
  // of the buffer would be parsed unset.
  if (!EFI_ERROR(status) && read != size) status = EFI_END_OF_FILE;
  return status;
}

EFI_STATUS FileSizeOf(EFI_FILE_PROTOCOL* file, UINT64& size) {
  // EFI_FILE_INFO and a name as long as any this system opens.
  union {
    // The union gives the raw bytes the alignment of EFI_FILE_INFO; the extra 128 bytes are for
    // the file name that follows its fixed fields.
    EFI_FILE_INFO info;
    UINT8 bytes[sizeof(EFI_FILE_INFO) + 128];
  } buffer;
  UINTN bufferSize = sizeof buffer;
  const EFI_STATUS status = file->GetInfo(file, &EFI_FILE_INFO_ID, &bufferSize, &buffer);
  if (EFI_ERROR(status)) return status;
  if ((buffer.info.Attribute & (EFI_FILE_DIRECTORY | EFI_FILE_READ_ONLY)) != 0) return EFI_WRITE_PROTECTED;
  size = buffer.info.FileSize;
  return EFI_SUCCESS;
}

// Slot 0 starts at byte 512, after the header block. Passing the record count gives the end of the
// ring, hence the file's required size: 2048 records make 2049 * 512 = 1049088 bytes.
UINT64 SlotPosition(UINT64 slot) { return (slot + 1) * kRecordBytes; }

// Finds the newest intact record of the run. Only a record newer than the
// best so far has its CRC checked: the ring holds them in order, so that is
// about the written part once.
EFI_STATUS Scan(Journal& journal) {
  const UINT64 records = journal.header.records;
  // Never 0, since the header check demands at least two records; a step of 0 would keep the loop
  // below from advancing.
  const UINTN chunkBlocks = records < JOURNAL_SCAN_BLOCKS ? static_cast<UINTN>(records) : JOURNAL_SCAN_BLOCKS;
  VOID* buffer = nullptr;
  EFI_STATUS status = SavedBootServices->AllocatePool(EfiBootServicesData, chunkBlocks * kRecordBytes, &buffer);
  if (EFI_ERROR(status)) return status;
  auto* blocks = static_cast<JournalBlock*>(buffer);
  for (UINT64 first = 0; first < records && !EFI_ERROR(status); first += chunkBlocks) {
    const UINTN count = records - first < chunkBlocks ? static_cast<UINTN>(records - first) : chunkBlocks;
    status = ReadAt(journal.file, SlotPosition(first), blocks, count * kRecordBytes);
    for (UINTN i = 0; i < count && !EFI_ERROR(status); ++i) {
      JournalRecordHead head;
      if (!ParseJournalRecordHead(blocks[i], journal.header.run, head)) continue;
      // With 4 slots holding seq 4, 5, 2, 3, the first two are checked and taken in turn, then 2
      // and 3 are passed over because 5 is already found.
      if (journal.found && head.seq <= journal.newest.seq) continue;
      // A record in another slot than its sequence's is damage, like a bad CRC.
      if (head.seq % records != first + i || !JournalBlockIntact(blocks[i])) {
        ++journal.torn;
        continue;
      }
      journal.found = true;
      journal.newest = head;
    }
  }
  // Reached after a failed read too, since both loops end on an error status instead of returning.
  SavedBootServices->FreePool(buffer);
  return status;
}

}  // namespace

bool OpenJournal(const BootVolume& volume, Journal& journal) {
  journal.file = nullptr;
  journal.found = false;
  journal.torn = 0;
  EFI_FILE_PROTOCOL* file = nullptr;
  EFI_STATUS status = OpenBesideImage(volume, kJournalFileName, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, &file);
  if (EFI_ERROR(status) || file == nullptr) {
    ReportFault(status == EFI_NOT_FOUND ? "is missing" : "cannot be opened for writing", status);
    return false;
  }
  // Stored before the checks below so that Fail can close the file on each of their error paths.
  journal.file = file;
  status = FileSizeOf(file, journal.fileSize);
  if (EFI_ERROR(status)) {
    Fail(journal, "cannot be written", status);
    return false;
  }
  JournalBlock header;
  if (journal.fileSize < kRecordBytes) {
    Fail(journal, "is too short for its header", EFI_VOLUME_CORRUPTED);
    return false;
  }
  status = ReadAt(file, 0, header, kRecordBytes);
  if (EFI_ERROR(status)) {
    Fail(journal, "cannot be read", status);
    return false;
  }
  if (!ParseJournalHeader(header, journal.header)) {
    Fail(journal, "has a damaged header", EFI_VOLUME_CORRUPTED);
    return false;
  }
  // Every slot must lie inside the file as it is: a write never extends it.
  if (journal.fileSize != SlotPosition(journal.header.records)) {
    Fail(journal, "is not the size its header gives", EFI_BAD_BUFFER_SIZE);
    return false;
  }
  status = Scan(journal);
  if (EFI_ERROR(status)) {
    Fail(journal, "cannot be read", status);
    return false;
  }
  // A ring without a record of this run is still usable: the result is true and `found` stays
  // false.
  return true;
}

void AppendJournalRecord(Journal& journal, const JournalEntry& entry) {
  if (journal.file == nullptr) return;
  JournalBlock block;
  FormatJournalRecord(block, journal.header.run, entry);
  // The slot follows from entry.seq alone, so the caller's numbering decides which old record is
  // overwritten. With 2048 records, seq 2050 lands in slot 2, at byte 1536.
  const UINT64 position = SlotPosition(entry.seq % journal.header.records);
  if (position + kRecordBytes > journal.fileSize) {
    Fail(journal, "would be written past its end", EFI_BAD_BUFFER_SIZE);
    return;
  }
  EFI_STATUS status = journal.file->SetPosition(journal.file, position);
  UINTN written = kRecordBytes;
  if (!EFI_ERROR(status)) status = journal.file->Write(journal.file, &written, block);
  if (!EFI_ERROR(status) && written != kRecordBytes) status = EFI_VOLUME_FULL;
  if (EFI_ERROR(status)) {
    Fail(journal, "cannot be written", status);
    return;
  }
  status = journal.file->Flush(journal.file);
  if (EFI_ERROR(status)) {
    Fail(journal, "cannot be flushed", status);
    return;
  }
  // Updated only after the flush succeeded, so `newest` does not name a record whose write or
  // flush reported an error.
  journal.found = true;
  journal.newest = {entry.seq, entry.boot, entry.resets, entry.mark};
}

void CloseJournal(Journal& journal) {
  if (journal.file != nullptr) journal.file->Close(journal.file);
  journal.file = nullptr;
}
