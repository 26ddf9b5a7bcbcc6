#include "app/journal_record.h"

#include "app/crc32.h"
#include "format/format.h"

namespace {

using namespace journal_layout;

// Each mark as its field holds it, padded to the field's width and followed
// by the space before the next field, in JournalMark's order.
constexpr CHAR8 kMarkFields[][kMarkCharacters + 2] = {"started      ", "reset-issued ", "stopped      "};
static_assert(sizeof kMarkResetIssued == kMarkCharacters + 1);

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

// An upper-case GUID in its 8-4-4-4-12 form, as the host writes it: copied
// as text, since the machine only ever writes it back.
bool CopyGuidText(const UINT8* text, CHAR8* run) {
  for (UINTN i = 0; i < kGuidCharacters; ++i) {
    UINT32 digit = 0;
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !ParseHexDigit(text[i], digit)) return false;
    run[i] = static_cast<CHAR8>(text[i]);
  }
  run[kGuidCharacters] = '\0';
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
  for (UINT8 candidate = 0; candidate < 3; ++candidate) {
    UINTN i = 0;
    while (i <= kMarkCharacters && at[i] == static_cast<UINT8>(kMarkFields[candidate][i])) ++i;
    if (i > kMarkCharacters) {
      mark = static_cast<JournalMark>(candidate);
      return true;
    }
  }
  return false;
}

}  // namespace

void FormatJournalRecord(JournalBlock& block, const CHAR8* run, const JournalEntry& entry) {
  // Fixed widths up to the mark, so the application reads them back by offset;
  // the mark's field brings its own padding and space.
  const UINTN length =
      FormatBuffer(block, kCrcAt + 1, 0,
                   "run=%a seq=%010lu boot=%010lu resets=%010lu mark=%aend=%-10a read=%-24r reset=%-4a prev=%-10a "
                   "torn=%lu tsc=%016lX time=%t:%02u %a %a",
                   run, entry.seq, entry.boot, entry.resets, kMarkFields[static_cast<UINT8>(entry.mark)], entry.end,
                   entry.read, entry.reset, entry.previous, entry.torn, entry.timestampCounter, &entry.time,
                   static_cast<UINT32>(entry.time.Second), entry.timing, entry.devices);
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
  return StartsWith(block, kHeaderMagic) && JournalBlockIntact(block) &&
         CopyGuidText(block + kHeaderRunAt, header.run) &&
         ParseDigits(block + kHeaderRecordsAt, kCountDigits, header.records) &&
         ParseDigits(block + kHeaderRecordBytesAt, kCountDigits, recordBytes) && recordBytes == kRecordBytes &&
         header.records >= kFewestRecords && header.records <= kMostRecords;
}

bool ParseJournalRecordHead(const JournalBlock& block, const CHAR8* runText, JournalRecordHead& head) {
  // Only the fields' values are checked here: a record taken for the newest
  // has its CRC checked before it counts.
  for (UINTN i = 0; i < kGuidCharacters; ++i) {
    if (block[kRecordRunAt + i] != static_cast<UINT8>(runText[i])) return false;
  }
  return ParseDigits(block + kRecordSeqAt, kCountDigits, head.seq) &&
         ParseDigits(block + kRecordBootAt, kCountDigits, head.boot) &&
         ParseDigits(block + kRecordResetsAt, kCountDigits, head.resets) && ParseMark(block + kRecordMarkAt, head.mark);
}
