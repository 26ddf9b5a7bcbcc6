// Reads a cycle journal (app/journal_layout.h) as the machine left it: every
// slot sorted into empty, a record of the run, another run's record, or torn
// (its CRC fails: a write the power or a reset cut short, or damage). A torn
// slot is reported and never read as data.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace journal {

struct Record {
  std::uint64_t slot = 0;
  std::uint64_t seq = 0;
  std::uint64_t boot = 0;
  std::uint64_t resets = 0;
  std::string mark;  // journal_layout::kMark...
  std::string end;   // journal_layout::kEnd...
  std::string read;  // the last keystroke read's status, by name
  std::string reset;
  std::string prev;
  std::uint64_t torn = 0;
  std::uint64_t tsc = 0;
  std::string time;  // "MM/DD/YYYY  hh:mm:ss"
  // Every key=value of the record, the ones above and any later ones.
  std::map<std::string, std::string> fields;
};

enum class SlotState { kEmpty, kRecord, kForeign, kTorn };

struct Slot {
  std::uint64_t index = 0;
  SlotState state = SlotState::kEmpty;
};

// A boot whose "started" record is not followed by its reset or stop mark.
struct UnexpectedEnd {
  std::uint64_t boot = 0;
  std::uint64_t seq = 0;  // of its started record
};

struct Contents {
  std::string run;  // the header's GUID
  std::uint64_t records = 0;
  std::vector<Slot> slots;          // one per ring slot, in file order
  std::vector<Record> history;      // the run's intact records, by sequence
  std::vector<std::uint64_t> torn;  // slot indices
  // Sequences missing between the oldest and the newest record kept.
  std::vector<std::uint64_t> missing;
  // Boots that ended unexpectedly; the newest boot counts only once a later
  // boot says so (its prev=unexpected), since it may still be running.
  std::vector<UnexpectedEnd> unexpected;

  const Record* Newest() const { return history.empty() ? nullptr : &history.back(); }
  // Resets issued in the run: the newest record's count.
  std::uint64_t Resets() const { return history.empty() ? 0 : history.back().resets; }
  // The run ended with a stop record (ESC or cycles=N).
  bool Stopped() const { return !history.empty() && history.back().mark == "stopped"; }
};

// Parses a journal's bytes. False with a one-line `error` when the header is
// damaged or the size disagrees with it; the slots are read otherwise.
bool ParseJournal(std::string_view bytes, Contents& contents, std::string& error);
bool ReadJournalFile(const std::string& path, Contents& contents, std::string& error);

// A block's CRC field matches its bytes.
bool BlockIntact(std::string_view block);

}  // namespace journal
