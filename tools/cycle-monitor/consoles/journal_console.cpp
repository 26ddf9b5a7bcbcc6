/*
 * Replays a finished journal as if it were a console. Open reads and parses the whole journal into
 * one JournalRun, and Start posts a single handler that passes on the cycles in order and then the
 * run's end. That replay also moves the clock Now returns, so it tells journal time. Open must
 * succeed before Start, which uses the io_context and the run Open stored.
 */
#include "tools/cycle-monitor/consoles/journal_console.h"

#include <asio.hpp>

#include "tools/journal/journal_reader.h"
#include "tools/journal/journal_volume.h"

namespace cycle_monitor {

bool ReadJournalAt(const std::string& path, JournalRun& run, std::string& error) {
  journal::JournalPlace place;
  std::string bytes;
  std::optional<std::string> settings;
  journal::Contents contents;
  if (!journal::FindJournalPlace(path, place, error) || !journal::ReadJournalBytes(place, bytes, error) ||
      !journal::ReadSettingsText(place, settings, error)) {
    return false;
  }
  if (!journal::ParseJournal(bytes, contents, error)) {
    error = "the journal in " + place.Describe() + " cannot be read: " + error;
    return false;
  }
  // Assigned only after every step has passed, so a failed read leaves the caller's run as it was.
  run = ReadJournalRun(contents, settings ? CyclesSetting(*settings) : std::nullopt);
  return true;
}

std::optional<std::string> JournalConsole::Open(asio::io_context& io) {
  io_ = &io;
  std::string error;
  if (!ReadJournalAt(path_, run_, error)) return error;
  return std::nullopt;
}

ConsoleTraits JournalConsole::Traits() const {
  return {.boot_seen_from_power_on = false,
          .may_join_mid_countdown = false,
          .can_type = false,
          .real_time = false,
          .started_at = run_.started_at};
}

void JournalConsole::Start(ConsoleHandlers handlers) {
  asio::post(*io_, [this, handlers = std::move(handlers)] {
    for (const CycleRecord& cycle : run_.cycles) {
      // Tested before each cycle, so a Close made from within a handler ends the replay at the
      // next one.
      if (closed_) return;
      time_ = cycle.ended_at;
      handlers.cycle(cycle);
    }
    if (closed_) return;
    time_ = run_.elapsed;
    handlers.record_end(run_.end, run_.machine_stopped_after, run_.unfinished_cycle, run_.disagreements);
  });
}

}  // namespace cycle_monitor
