// The machine's own record of a run (its cycle journal, app/journal_layout.h)
// read as cycles: each boot of the run one cycle, ended by its reset mark
// (reset), a stop by ESC (stopped), or nothing before the next boot began
// (unexpected-reset). What the journal cannot vouch for fails the run: a torn
// record (never read as data), sequences missing, boots overwritten by the
// ring, a cycles=N run that did not stop after N.
//
// Times: the records carry the firmware's wall clock (whole seconds) and the
// CPU's timestamp counter, both taken as the application starts; a boot's
// reset mark repeats them. So a cycle runs from its boot's start to the next
// boot's start (the cycle's length, to the second), and no boot time is
// given: the journal does not say when the reset happened. The counter is
// left out: its frequency is not recorded, and on virtual machines it does
// not restart at a reset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/cycle-monitor/tracking/cycle_record.h"
#include "tools/journal/journal_reader.h"

namespace cycle_monitor {

struct JournalRun {
  std::vector<CycleRecord> cycles;  // by boot number
  std::optional<std::uint64_t> machine_stopped_after;
  bool stopped_by_esc = false;
  // The newest boot began and has no mark: still running, or cut off.
  std::optional<std::uint64_t> unfinished_cycle;
  std::vector<std::string> disagreements;
  std::string started_at;  // the first record's wall clock, ISO 8601 UTC; empty: unknown
  double elapsed = 0;      // seconds from the first record to the last
  std::string end;         // why the run ended, in a few words
};

// `cycles_setting`: the run's cycles=N from its settings file, when known.
JournalRun ReadJournalRun(const journal::Contents& contents, std::optional<std::uint64_t> cycles_setting);

// cycles=N from a settings file's text (the last such line wins, as on the machine).
std::optional<std::uint64_t> CyclesSetting(const std::string& settings_text);

// A record's "MM/DD/YYYY  hh:mm:ss" as seconds since 1970 (UTC), if valid.
std::optional<std::int64_t> RecordSeconds(const std::string& time);

}  // namespace cycle_monitor
