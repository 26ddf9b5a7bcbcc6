#include "tools/journal/journal_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "app/journal_layout.h"
#include "tools/journal/journal_writer.h"

namespace journal {
namespace {

using namespace journal_layout;

bool Digits(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

bool Hex(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.size() > 16) return false;
  value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  return true;
}

bool IsKeyCharacter(char c) { return (c >= 'a' && c <= 'z') || c == '-'; }

// The key=value fields of a record's text: a field begins at a word of
// lower-case letters and '=' (at the start or after a space) and its value
// runs to the next field, trailing spaces dropped. Values may hold spaces
// ("read=Not Ready", "time=03/07/2024  09:05:33").
std::map<std::string, std::string> Fields(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> starts;  // key start, '=' position
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (at > 0 && text[at - 1] != ' ') continue;
    std::size_t end = at;
    while (end < text.size() && IsKeyCharacter(text[end])) ++end;
    if (end > at && end < text.size() && text[end] == '=') starts.emplace_back(at, end);
  }
  std::map<std::string, std::string> fields;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t valueStart = starts[i].second + 1;
    std::size_t valueEnd = i + 1 < starts.size() ? starts[i + 1].first : text.size();
    while (valueEnd > valueStart && text[valueEnd - 1] == ' ') --valueEnd;
    fields[std::string(text.substr(starts[i].first, starts[i].second - starts[i].first))] =
        std::string(text.substr(valueStart, valueEnd - valueStart));
  }
  return fields;
}

bool IsEmptySlot(std::string_view block) {
  if (block.substr(0, sizeof kEmptySlot - 1) != kEmptySlot || block.back() != '\n') return false;
  return std::all_of(block.begin() + sizeof kEmptySlot - 1, block.end() - 1, [](char c) { return c == ' '; });
}

// A record of the run, with its fields; false when a field it must have is
// missing or malformed (which an intact CRC makes damage of another kind).
bool ParseRecord(std::string_view block, Record& record) {
  record.fields = Fields(block.substr(0, kCrcAt));
  const auto& f = record.fields;
  auto get = [&](const char* key) -> const std::string* {
    auto found = f.find(key);
    return found == f.end() ? nullptr : &found->second;
  };
  for (const char* key :
       {"run", "seq", "boot", "resets", "mark", "end", "read", "reset", "prev", "torn", "tsc", "time"}) {
    if (get(key) == nullptr) return false;
  }
  record.mark = *get("mark");
  record.end = *get("end");
  record.read = *get("read");
  record.reset = *get("reset");
  record.prev = *get("prev");
  record.time = *get("time");
  return Digits(*get("seq"), record.seq) && Digits(*get("boot"), record.boot) &&
         Digits(*get("resets"), record.resets) && Digits(*get("torn"), record.torn) && Hex(*get("tsc"), record.tsc) &&
         (record.mark == kMarkStarted || record.mark == kMarkResetIssued || record.mark == kMarkStopped);
}

}  // namespace

bool BlockIntact(std::string_view block) {
  if (block.size() != kRecordBytes || block.substr(kCrcAt, 4) != kCrcKey || block.back() != '\n') return false;
  std::uint64_t stored;
  if (!Hex(block.substr(kCrcAt + 4, 8), stored)) return false;
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(block.data()), kCrcAt);
  return stored == crc;
}

bool ParseJournal(std::string_view bytes, Contents& contents, std::string& error) {
  contents = Contents();
  if (bytes.size() < kRecordBytes) {
    error = "too short for a journal header (" + std::to_string(bytes.size()) + " bytes)";
    return false;
  }
  const std::string_view header = bytes.substr(0, kRecordBytes);
  std::uint64_t recordBytes = 0;
  if (header.substr(0, sizeof kHeaderMagic - 1) != kHeaderMagic || !BlockIntact(header)) {
    error = "not a journal, or its header is damaged";
    return false;
  }
  const auto fields = Fields(header.substr(sizeof kHeaderMagic - 1, kCrcAt - (sizeof kHeaderMagic - 1)));
  auto field = [&](const char* key) {
    auto found = fields.find(key);
    return found == fields.end() ? std::string() : found->second;
  };
  contents.run = field("run");
  if (!IsRunId(contents.run) || !Digits(field("records"), contents.records) ||
      !Digits(field("record-bytes"), recordBytes)) {
    error = "the journal header's fields are malformed";
    return false;
  }
  if (recordBytes != kRecordBytes) {
    error = "records of " + std::to_string(recordBytes) + " bytes, not " + std::to_string(kRecordBytes);
    return false;
  }
  if (contents.records < kFewestRecords || contents.records > kMostRecords ||
      bytes.size() != (contents.records + 1) * kRecordBytes) {
    error = "the journal is " + std::to_string(bytes.size()) + " bytes, not the header's " +
            std::to_string(contents.records) + " records";
    return false;
  }

  for (std::uint64_t slot = 0; slot < contents.records; ++slot) {
    const std::string_view block = bytes.substr((slot + 1) * kRecordBytes, kRecordBytes);
    Slot entry{slot, SlotState::kEmpty};
    Record record;
    record.slot = slot;
    if (IsEmptySlot(block)) {
      entry.state = SlotState::kEmpty;
    } else if (!BlockIntact(block) || !ParseRecord(block, record)) {
      entry.state = SlotState::kTorn;
    } else if (record.fields["run"] != contents.run) {
      entry.state = SlotState::kForeign;
    } else if (record.seq % contents.records != slot) {
      entry.state = SlotState::kTorn;  // intact, but not where the machine writes it
    } else {
      entry.state = SlotState::kRecord;
      contents.history.push_back(std::move(record));
    }
    if (entry.state == SlotState::kTorn) contents.torn.push_back(slot);
    contents.slots.push_back(entry);
  }
  std::sort(contents.history.begin(), contents.history.end(),
            [](const Record& a, const Record& b) { return a.seq < b.seq; });

  std::set<std::uint64_t> unexpectedBoots;
  for (std::size_t i = 0; i < contents.history.size(); ++i) {
    const Record& record = contents.history[i];
    if (i > 0) {
      const Record& before = contents.history[i - 1];
      for (std::uint64_t seq = before.seq + 1; seq < record.seq; ++seq) contents.missing.push_back(seq);
      if (before.mark == kMarkStarted && record.boot != before.boot && unexpectedBoots.insert(before.boot).second) {
        contents.unexpected.push_back({before.boot, before.seq});
      }
    }
    // The machine's own word for it, even when the started record is gone.
    if (record.prev == kPrevUnexpected && record.boot > 1 && unexpectedBoots.insert(record.boot - 1).second) {
      contents.unexpected.push_back({record.boot - 1, 0});
    }
  }
  std::sort(contents.unexpected.begin(), contents.unexpected.end(),
            [](const UnexpectedEnd& a, const UnexpectedEnd& b) { return a.boot < b.boot; });
  return true;
}

bool ReadJournalFile(const std::string& path, Contents& contents, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!ParseJournal(bytes.str(), contents, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace journal
