/*
 * Turns a journal's bytes into a Contents. ParseJournal checks the header block, sorts the ring
 * slots by state, orders the run's records by sequence and then derives gaps and unexpected ends
 * from that order. Records and console lines go through the same key=value splitter and the same
 * strict number readers, so a change to those affects both. The timing and inventory parsers take
 * what the splitter or a line prefix yields, and the host-side checks work on records already
 * parsed. No state is kept between calls: failures come back as false with an error text, or as
 * nullopt.
 */
#include "tools/journal/journal_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "app/journal_layout.h"
#include "tools/journal/journal_writer.h"

namespace journal {
namespace {

using namespace journal_layout;

// Reads plain decimal with no sign, space or prefix. On false, `value` may hold the digits read
// before the bad character.
bool Digits(std::string_view text, std::uint64_t& value) {
  // Nineteen digits are at most 9999999999999999999, which is below 2^64, so the sum below cannot
  // overflow; twenty digits could.
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// Reads upper-case hexadecimal; lower-case digits are refused. Sixteen digits fill 64 bits
// exactly, so nothing is shifted out.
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
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::vector<std::pair<std::size_t, std::size_t>> starts;  // key start, '=' position
  for (std::size_t at = 0; at < text.size(); ++at) {
    // A key can begin only at the start or after a space, so an '=' inside a value does not open a
    // field by itself.
    if (at > 0 && text[at - 1] != ' ') continue;
    std::size_t end = at;
    while (end < text.size() && IsKeyCharacter(text[end])) ++end;
    // A word without '=' stays part of the value before it: in "read=Not Ready seq=5" neither
    // "Not" nor "Ready" is taken for a key, so the fields are read "Not Ready" and seq "5".
    if (end > at && end < text.size() && text[end] == '=') starts.emplace_back(at, end);
  }
  std::map<std::string, std::string> fields;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t valueStart = starts[i].second + 1;
    std::size_t valueEnd = i + 1 < starts.size() ? starts[i + 1].first : text.size();
    while (valueEnd > valueStart && text[valueEnd - 1] == ' ') --valueEnd;
    // When a key occurs twice, the later value replaces the earlier one.
    fields[std::string(text.substr(starts[i].first, starts[i].second - starts[i].first))] =
        std::string(text.substr(valueStart, valueEnd - valueStart));
  }
  return fields;
}

// An empty slot is recognised by its text alone: the marker, spaces and a final newline. The block
// must not be empty, because back() is read; ParseJournal passes whole blocks.
bool IsEmptySlot(std::string_view block) {
  if (block.substr(0, sizeof kEmptySlot - 1) != kEmptySlot || block.back() != '\n') return false;
  return std::all_of(block.begin() + sizeof kEmptySlot - 1, block.end() - 1, [](char c) { return c == ' '; });
}

// A record of the run, with its fields; false when a field it must have is
// missing or malformed (which an intact CRC makes damage of another kind).
bool ParseRecord(std::string_view block, Record& record) {
  // The text is cut at the CRC, so the CRC does not become a field of the record.
  record.fields = Fields(block.substr(0, kCrcAt));
  const auto& f = record.fields;
  auto get = [&](const char* key) -> const std::string* {
    auto found = f.find(key);
    return found == f.end() ? nullptr : &found->second;
  };
  // The dereferences of get() below rely on this loop having found the keys they ask for.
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
  // Timing and devices are optional: when they are absent or malformed the member stays nullopt
  // and the record is still accepted.
  record.timing = ParseFirmwareTiming(f);
  if (f.count("dev") != 0) record.devices = ParseDeviceInventory(f.at("dev"));
  // The numbers are converted last, so a refused record may be partly filled. A mark outside the
  // three known ones also refuses it.
  return Digits(*get("seq"), record.seq) && Digits(*get("boot"), record.boot) &&
         Digits(*get("resets"), record.resets) && Digits(*get("torn"), record.torn) && Hex(*get("tsc"), record.tsc) &&
         (record.mark == kMarkStarted || record.mark == kMarkResetIssued || record.mark == kMarkStopped);
}

}  // namespace

bool BlockIntact(std::string_view block) {
  // The size is compared first, since substr and back() below need a block of full length.
  if (block.size() != kRecordBytes || block.substr(kCrcAt, 4) != kCrcKey || block.back() != '\n') return false;
  std::uint64_t stored;
  if (!Hex(block.substr(kCrcAt + 4, 8), stored)) return false;
  // The CRC covers the bytes before its own key. The inner call with Z_NULL gives zlib's starting
  // value.
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(block.data()), kCrcAt);
  return stored == crc;
}

bool ParseJournal(std::string_view bytes, Contents& contents, std::string& error) {
  // Cleared first, so a failed parse leaves nothing of an earlier journal in `contents`.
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
  // An absent field reads as an empty string, which Digits refuses, so absent and malformed counts
  // end in the same error.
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
  // The range is tested before the size, so the product is formed only for a bounded count. The
  // added 1 is the header's own block.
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
    // The order of these tests decides the state. Empty slots are matched before the CRC check,
    // and the run is compared before the position, so another run's record counts as foreign
    // wherever it lies.
    if (IsEmptySlot(block)) {
      entry.state = SlotState::kEmpty;
    } else if (!BlockIntact(block) || !ParseRecord(block, record)) {
      entry.state = SlotState::kTorn;
    } else if (record.fields["run"] != contents.run) {
      // A sequence has one place in the ring: with 64 slots, seq 130 belongs in slot 130 % 64 = 2.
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
  // Once the ring has wrapped, file order is no longer sequence order. Equal sequences cannot
  // occur here, because they would need the same slot.
  std::sort(contents.history.begin(), contents.history.end(),
            [](const Record& a, const Record& b) { return a.seq < b.seq; });

  // Two rules below can name the same boot; the set lets the first one to do so report it.
  std::set<std::uint64_t> unexpectedBoots;
  for (std::size_t i = 0; i < contents.history.size(); ++i) {
    const Record& record = contents.history[i];
    if (i > 0) {
      const Record& before = contents.history[i - 1];
      // Seq 7 followed by seq 10 adds 8 and 9. What the ring has overwritten before the oldest
      // record is not counted.
      for (std::uint64_t seq = before.seq + 1; seq < record.seq; ++seq) contents.missing.push_back(seq);
      // A started record directly followed by a record of another boot had no closing mark between
      // them. This rule runs before the next one, so the started record's sequence is kept when it
      // is known.
      if (before.mark == kMarkStarted && record.boot != before.boot && unexpectedBoots.insert(before.boot).second) {
        contents.unexpected.push_back({before.boot, before.seq});
      }
    }
    // The machine's own word for it, even when the started record is gone.
    if (record.prev == kPrevUnexpected && record.boot > 1 && unexpectedBoots.insert(record.boot - 1).second) {
      // The started record was not found next to this one, so its sequence is given as 0.
      contents.unexpected.push_back({record.boot - 1, 0});
    }
  }
  std::sort(contents.unexpected.begin(), contents.unexpected.end(),
            [](const UnexpectedEnd& a, const UnexpectedEnd& b) { return a.boot < b.boot; });
  return true;
}

std::map<std::string, std::string> ParseFields(std::string_view text) { return Fields(text); }

std::optional<FirmwareTiming> ParseFirmwareTiming(const std::map<std::string, std::string>& fields) {
  FirmwareTiming timing;
  const char* keys[] = {"fpdt", "reset-end", "load-image", "start-image", "flags", "tsc-hz"};
  // The six keys go together: if one is absent there is no timing at all, rather than a partly
  // filled one.
  for (const char* key : keys) {
    if (fields.count(key) == 0) return std::nullopt;
  }
  timing.fpdt = fields.at("fpdt");
  if (!Digits(fields.at("reset-end"), timing.resetEnd) || !Digits(fields.at("load-image"), timing.loadImageStart) ||
      !Digits(fields.at("start-image"), timing.startImageStart) || !Digits(fields.at("tsc-hz"), timing.tscHz) ||
      timing.fpdt.empty()) {
    return std::nullopt;
  }
  const std::string& flags = fields.at("flags");
  if (flags.empty()) return std::nullopt;
  if (flags != "none") {
    std::size_t at = 0;
    // The bound is <= so that a trailing comma is noticed: "zero," leaves `at` at 5, the size, and
    // the empty item there is refused. "zero,ticks" ends with `at` at 11, past the size of 10.
    while (at <= flags.size()) {
      const std::size_t comma = std::min(flags.find(',', at), flags.size());
      if (comma == at) return std::nullopt;
      timing.flags.push_back(flags.substr(at, comma - at));
      at = comma + 1;
    }
  }
  return timing;
}

std::optional<DeviceInventory> ParseDeviceInventory(std::string_view value) {
  static const char* const kNames[] = {"blk", "pci", "usb", "net", "gop"};
  DeviceInventory inventory;
  // The names are expected in this order, one item a pass. When the value runs out early, the next
  // item is empty, has no colon and is refused.
  for (const char* name : kNames) {
    const std::size_t end = std::min(value.find(','), value.size());
    const std::string_view item = value.substr(0, end);
    const std::size_t colon = item.find(':'), slash = item.find('/');
    DeviceClassCount count;
    std::uint64_t handles = 0, hash = 0;
    // In "blk:2/0012ABCD" the colon is at 3 and the slash at 5, giving 2 handles and 14 - 5 - 1 =
    // 8 hash digits. The hash must have exactly eight, and the handles must fit 32 bits for the
    // cast below.
    if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon ||
        item.substr(0, colon) != name || !Digits(item.substr(colon + 1, slash - colon - 1), handles) ||
        item.size() - slash - 1 != 8 || !Hex(item.substr(slash + 1), hash) || handles > 0xFFFFFFFFu) {
      return std::nullopt;
    }
    count.name = name;
    count.handles = static_cast<std::uint32_t>(handles);
    count.hash = static_cast<std::uint32_t>(hash);
    count.listed = !(handles == 0 && hash == 0xFFFFFFFFu);
    inventory.push_back(count);
    value.remove_prefix(end == value.size() ? end : end + 1);
  }
  // A sixth item left over makes the value malformed.
  if (!value.empty()) return std::nullopt;
  return inventory;
}

namespace {

// The text after "reboot-stress: " + `words`, wherever the line has it.
std::optional<std::string_view> After(std::string_view line, std::string_view words) {
  const std::string head = std::string(kLinePrefix) + std::string(words);
  // Searched for anywhere in the line, so text a console puts in front is skipped and cannot add
  // fields.
  const std::size_t at = line.find(head);
  if (at == std::string_view::npos) return std::nullopt;
  return line.substr(at + head.size());
}

}  // namespace

std::optional<TimingLine> ParseTimingLine(std::string_view line) {
  const std::optional<std::string_view> rest = After(line, "firmware boot ");
  if (!rest) return std::nullopt;
  const std::map<std::string, std::string> fields = Fields(*rest);
  TimingLine parsed;
  const std::optional<FirmwareTiming> timing = ParseFirmwareTiming(fields);
  if (!timing || fields.count("source") == 0 || fields.count("since-reset") == 0 ||
      !Digits(fields.at("since-reset"), parsed.sinceReset)) {
    return std::nullopt;
  }
  parsed.source = fields.at("source");
  parsed.timing = *timing;
  return parsed;
}

std::optional<DeviceInventory> ParseDevicesLine(std::string_view line) {
  const std::optional<std::string_view> rest = After(line, "devices dev=");
  if (!rest) return std::nullopt;
  std::string_view value = *rest;
  // Line ends and spaces are dropped here because ParseDeviceInventory would count them among the
  // last hash's eight digits.
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' '))
    value.remove_suffix(1);
  return ParseDeviceInventory(value);
}

std::optional<std::uint64_t> SinceResetNs(const Record& record) {
  if (!record.timing || record.timing->tscHz == 0) return std::nullopt;
  // The product needs 128 bits: a 3 GHz counter times 10^9 passes 64 bits after about six seconds.
  // A count of 6000000000 at 3 GHz gives 2000000000 ns.
  const unsigned __int128 ns = static_cast<unsigned __int128>(record.tsc) * 1000000000u / record.timing->tscHz;
  // A result too large for 64 bits is held at the largest value instead of wrapping to a small
  // one.
  return ns > ~0ULL ? ~0ULL : static_cast<std::uint64_t>(ns);
}

namespace {

// Seconds since 1970 of "MM/DD/YYYY  hh:mm:ss"; nothing for a zero time
// (GetTime failed) or text of another shape.
std::optional<std::int64_t> WallSeconds(const std::string& time) {
  unsigned month, day, year, hour, minute, second;
  if (std::sscanf(time.c_str(), "%2u/%2u/%4u  %2u:%2u:%2u", &month, &day, &year, &hour, &minute, &second) != 6 ||
      year == 0 || month < 1 || month > 12) {
    return std::nullopt;
  }
  // Days from the civil date (proleptic Gregorian).
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 1 March of year 0 to 1 January 1970. For that date era is 4,
  // yoe 369, doy 306 and doe 135080, and 584388 + 135080 - 719468 = 0.
  const std::int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace

std::vector<std::string> HostTimingFlags(const Record& previousResetMark, const Record& record) {
  std::vector<std::string> flags;
  const std::optional<std::int64_t> before = WallSeconds(previousResetMark.time), now = WallSeconds(record.time);
  const std::optional<std::uint64_t> sinceReset = SinceResetNs(record);
  // A wall clock that went backwards gives no usable interval, so it is treated like a missing
  // figure.
  if (!before || !now || !sinceReset || *now < *before) return flags;
  const std::uint64_t between = static_cast<std::uint64_t>(*now - *before);
  // With 40 s between the marks, 41.9 s since reset is cut to 41 and passes, while 42 s is
  // flagged.
  if (*sinceReset / 1000000000u > between + 1) flags.push_back("longer-than-cycle");
  // SinceResetNs gave a value, so timing is present and the frequency is not 0.
  const std::uint64_t hz = record.timing->tscHz;
  // Below 2 s the allowance of one second would make any counter that is ahead match. At 30 s
  // between, a lead of 29 s of ticks is enough to flag.
  if (between >= 2 && record.tsc > previousResetMark.tsc && (record.tsc - previousResetMark.tsc) / hz + 1 >= between) {
    flags.push_back("no-restart");
  }
  return flags;
}

bool ReadJournalFile(const std::string& path, Contents& contents, std::string& error) {
  // Binary mode, because blocks are located by byte offset.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!ParseJournal(bytes.str(), contents, error)) {
    // ParseJournal knows no file name, so the path is put in front of its error here.
    error = path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace journal
