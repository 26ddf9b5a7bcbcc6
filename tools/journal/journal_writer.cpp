/*
 * Builds a journal image in memory and puts it on disk in one step. WriteNewJournal checks the run
 * identity and record count before touching the disk, has NewJournal lay out the sealed header and
 * the blank slots, then writes and renames. NewJournal checks neither argument itself, so a direct
 * caller must pass valid ones.
 */
#include "tools/journal/journal_writer.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include "app/journal_layout.h"

namespace journal {
namespace {

using namespace journal_layout;

// Pads `text` with spaces to the CRC field and seals the block.
std::string Seal(std::string text) {
  // Text longer than kCrcAt is cut here, so the checksum covers exactly kCrcAt bytes, padding
  // included.
  text.resize(kCrcAt, ' ');
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text.data()), kCrcAt);
  char field[16];
  std::snprintf(field, sizeof field, "crc=%08lX\n", static_cast<unsigned long>(crc));
  return text + field;
}

}  // namespace

std::string NewRunId() {
  std::random_device source;
  unsigned char bytes[16];
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(source());
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4: random
  // The top two bits become 10, so the fourth group starts with 8, 9, A or B: 0xFF turns into
  // 0xBF.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  char text[40];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

// Checks the form only: lower-case digits fail, but a GUID of another version passes.
bool IsRunId(const std::string& text) {
  if (text.size() != kGuidCharacters) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::string NewJournal(const std::string& run, std::uint64_t records) {
  char header[160];
  // Zero padding keeps the numbers at a fixed width: 500 records reads 0000000500.
  std::snprintf(header, sizeof header, "%srun=%s records=%010llu record-bytes=%010u", kHeaderMagic, run.c_str(),
                static_cast<unsigned long long>(records), kRecordBytes);
  std::string bytes = Seal(header);
  std::string empty(kEmptySlot);
  // One byte short, so that the newline brings the slot to exactly kRecordBytes.
  empty.resize(kRecordBytes - 1, ' ');
  empty += '\n';
  bytes.reserve(kRecordBytes * (records + 1));
  for (std::uint64_t i = 0; i < records; ++i) bytes += empty;
  return bytes;
}

bool WriteNewJournal(const std::string& path, const std::string& run, std::uint64_t records, std::string& error) {
  if (!IsRunId(run)) {
    error = "the run identity must be an upper-case GUID, not '" + run + "'";
    return false;
  }
  if (records < kFewestRecords || records > kMostRecords) {
    error = "a journal holds " + std::to_string(kFewestRecords) + " to " + std::to_string(kMostRecords) +
            " records, not " + std::to_string(records);
    return false;
  }
  // Same directory, hence normally the same filesystem, which rename needs. A leftover file of
  // this name is overwritten.
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    const std::string bytes = NewJournal(run, records);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a late failure such as a full disk shows in the check below,
    // before the rename.
    out.close();
    if (!out) {
      error = "cannot write " + temporary + ": " + std::strerror(errno);
      std::remove(temporary.c_str());
      return false;
    }
  }
  // Replaces a journal already at `path`; until this succeeds the old one is untouched.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot rename " + temporary + " to " + path + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace journal
