// A QEMU run's disk image that keeps the machine's journal (it holds one and
// its settings file says journal=on): booted writable, so the journal stays
// in it as on a stick, and read back at the end to hold the machine's count
// against the console's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/cycle-monitor/tracking/summary.h"
#include "tools/journal/journal_reader.h"

namespace cycle_monitor {

// The journal as it was before the run: what the run adds is after it.
struct JournalBaseline {
  std::string image;
  std::string run;  // the journal's run identity
  std::uint64_t resets = 0;
  std::uint64_t newest_seq = 0;
  bool empty = true;
};

// The image's journal, when the image keeps one (a journal, and journal=on in
// its settings file); nullopt otherwise, and for anything not a disk image.
std::optional<JournalBaseline> ImageJournal(const std::string& image);

// What the journal says now against what the console showed: the resets
// the run added, the machine's own stop, torn or missing records, boots that
// ended unexpectedly. One line a disagreement.
std::vector<std::string> CrossCheckJournal(const JournalBaseline& before, const Summary& console);

}  // namespace cycle_monitor
