#include "app/journal_record.h"

#include "app/crc32.h"
#include "format/format.h"

namespace {

using namespace journal_layout;

const CHAR8* MarkText(JournalMark mark) {
  switch (mark) {
    case JournalMark::Started: return kMarkStarted;
    case JournalMark::ResetIssued: return kMarkResetIssued;
    case JournalMark::Stopped: return kMarkStopped;
  }
  return kMarkStarted;
}

void WriteCrc(JournalBlock& block) {
  const UINT32 crc = Crc32(block, kCrcAt);
  // "crc=XXXXXXXX" and its terminator fill the block's last 13 bytes; the
  // terminator becomes the line feed.
  FormatBuffer(block + kCrcAt, kRecordBytes - kCrcAt, 0, "crc=%08X", crc);
  block[kRecordBytes - 1] = '\n';
}

bool ParseDigits(const UINT8* at, UINTN count, UINT64& value) {
  value = 0;
  for (UINTN i = 0; i < count; ++i) {
    if (at[i] < '0' || at[i] > '9') return false;
    value = value * 10 + (at[i] - '0');
  }
  return true;
}

bool ParseHexDigit(UINT8 c, UINT32& value) {
  if (c >= '0' && c <= '9') {
    value = (value << 4) | (c - '0');
  } else if (c >= 'A' && c <= 'F') {
    value = (value << 4) | (c - 'A' + 10);
  } else {
    return false;
  }
  return true;
}

// An upper-case GUID in its 8-4-4-4-12 form, as %g prints it.
bool ParseGuid(const UINT8* text, EFI_GUID& guid) {
  UINT32 groups[5] = {};
  const UINTN sizes[5] = {8, 4, 4, 4, 12};
  UINTN at = 0;
  UINT8 tail[6] = {};
  for (UINTN group = 0; group < 5; ++group) {
    if (group > 0 && text[at++] != '-') return false;
    for (UINTN i = 0; i < sizes[group]; ++i) {
      UINT32 digit = 0;
      if (!ParseHexDigit(text[at++], digit)) return false;
      if (group < 4) {
        groups[group] = (groups[group] << 4) | digit;
      } else {
        tail[i / 2] = static_cast<UINT8>((tail[i / 2] << 4) | digit);
      }
    }
  }
  guid.Data1 = groups[0];
  guid.Data2 = static_cast<UINT16>(groups[1]);
  guid.Data3 = static_cast<UINT16>(groups[2]);
  guid.Data4[0] = static_cast<UINT8>(groups[3] >> 8);
  guid.Data4[1] = static_cast<UINT8>(groups[3]);
  for (UINTN i = 0; i < 6; ++i) guid.Data4[2 + i] = tail[i];
  return true;
}

bool StartsWith(const UINT8* at, const CHAR8* text) {
  for (UINTN i = 0; text[i] != '\0'; ++i) {
    if (at[i] != static_cast<UINT8>(text[i])) return false;
  }
  return true;
}

// The mark field: the mark's text, then spaces to its width.
bool ParseMark(const UINT8* at, JournalMark& mark) {
  const JournalMark marks[] = {JournalMark::Started, JournalMark::ResetIssued, JournalMark::Stopped};
  for (JournalMark candidate : marks) {
    const CHAR8* text = MarkText(candidate);
    UINTN length = 0;
    while (text[length] != '\0') ++length;
    if (!StartsWith(at, text)) continue;
    bool padded = true;
    for (UINTN i = length; i < kMarkCharacters; ++i) padded = padded && at[i] == ' ';
    if (padded && at[kMarkCharacters] == ' ') {
      mark = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace

void FormatJournalRecord(JournalBlock& block, const EFI_GUID& run, const JournalEntry& entry) {
  // Fixed widths up to the mark, so the application reads them back by offset.
  const UINTN length = FormatBuffer(
      block, kCrcAt + 1, 0,
      "run=%g seq=%010lu boot=%010lu resets=%010lu mark=%-12a end=%-10a read=%-24r reset=%-4a prev=%-10a "
      "torn=%lu tsc=%016lX time=%t:%02u",
      &run, entry.seq, entry.boot, entry.resets, MarkText(entry.mark), entry.end, entry.read, entry.reset,
      entry.previous, entry.torn, entry.timestampCounter, &entry.time, static_cast<UINT32>(entry.time.Second));
  for (UINTN i = length; i < kCrcAt; ++i) block[i] = ' ';
  WriteCrc(block);
}

bool JournalBlockIntact(const JournalBlock& block) {
  if (!StartsWith(block + kCrcAt, kCrcKey) || block[kRecordBytes - 1] != '\n') return false;
  UINT32 stored = 0;
  for (UINTN i = kCrcAt + 4; i < kRecordBytes - 1; ++i) {
    if (!ParseHexDigit(block[i], stored)) return false;
  }
  return stored == Crc32(block, kCrcAt);
}

bool ParseJournalHeader(const JournalBlock& block, JournalHeader& header) {
  // The CRC vouches for the rest of the header's text: the fields are read at
  // their offsets.
  UINT64 recordBytes = 0;
  return StartsWith(block, kHeaderMagic) && JournalBlockIntact(block) && ParseGuid(block + kHeaderRunAt, header.run) &&
         ParseDigits(block + kHeaderRecordsAt, kCountDigits, header.records) &&
         ParseDigits(block + kHeaderRecordBytesAt, kCountDigits, recordBytes) && recordBytes == kRecordBytes &&
         header.records >= kFewestRecords && header.records <= kMostRecords;
}

bool ParseJournalRecordHead(const JournalBlock& block, const UINT8* runText, JournalRecordHead& head) {
  // Only the fields' values are checked here: a record taken for the newest
  // has its CRC checked before it counts.
  for (UINTN i = 0; i < kGuidCharacters; ++i) {
    if (block[kRecordRunAt + i] != runText[i]) return false;
  }
  return ParseDigits(block + kRecordSeqAt, kCountDigits, head.seq) &&
         ParseDigits(block + kRecordBootAt, kCountDigits, head.boot) &&
         ParseDigits(block + kRecordResetsAt, kCountDigits, head.resets) && ParseMark(block + kRecordMarkAt, head.mark);
}
