/*
 * Compares what the machine recorded in its own journal with what the monitor saw on the console.
 * ImageJournal is called before the run and notes the run identity, the reset count and the newest
 * sequence number; CrossCheckJournal is called after it, reads the same image again and uses that
 * baseline to tell new records from old ones. Both read through ReadImageJournal, but only the
 * first asks whether the settings turn the journal on. An empty list of disagreements means the
 * two accounts match.
 */
#include "tools/cycle-monitor/journal_cross_check.h"

#include "app/journal_layout.h"
#include "tools/cycle-monitor/consoles/journal_cycles.h"
#include "tools/cycle-monitor/tracking/device_check.h"
#include "tools/journal/journal_volume.h"

namespace cycle_monitor {
namespace {

bool ReadImageJournal(const std::string& image, journal::Contents& contents, std::optional<std::string>& settings,
                      std::string& error) {
  journal::JournalPlace place;
  std::string bytes;
  // The steps depend on each other from left to right: the place must be found before it is read,
  // and the bytes read before they are parsed. The first failure ends the chain. Success can still
  // leave `settings` unset, which ImageJournal tests for.
  return journal::FindJournalPlace(image, place, error) && place.kind == journal::JournalPlace::Kind::kImage &&
         journal::ReadJournalBytes(place, bytes, error) && journal::ReadSettingsText(place, settings, error) &&
         journal::ParseJournal(bytes, contents, error);
}

// The last matching line wins: "journal=on" followed by "journal=off" gives false. The whole
// trimmed line must match, so "# journal=on" has no effect.
bool JournalOn(const std::string& settings) {
  bool on = false;
  std::size_t at = 0;
  // A last line without a newline is read too: its end is set to the text's size, and the next
  // start, one past that, ends the loop.
  while (at <= settings.size()) {
    std::size_t end = settings.find('\n', at);
    if (end == std::string::npos) end = settings.size();
    std::string line = settings.substr(at, end - at);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    line.erase(0, line.find_first_not_of(" \t"));
    if (line == "journal=on") on = true;
    if (line == "journal=off") on = false;
    at = end + 1;
  }
  return on;
}

// The boots of `added` whose devices differ from the console's baseline, or
// from the first boot's when the console showed none; each as "3 (usb 1 -> 0 ...)".
std::vector<std::string> DeviceChangesInJournal(const journal::Contents& added, const Summary& console) {
  std::optional<journal::DeviceInventory> baseline;
  if (!console.device_baseline.empty()) baseline = journal::ParseDeviceInventory(console.device_baseline);
  std::vector<std::string> boots;
  for (const journal::Record& record : added.history) {
    if (record.mark != journal_layout::kMarkStarted || !record.devices) continue;
    // The boot that supplies the baseline is not compared. The baseline then stays fixed, so a
    // device missing from boots 3 to 5 makes three entries, not one.
    if (!baseline) {
      baseline = record.devices;
      continue;
    }
    const std::string change = DeviceChanges(*baseline, *record.devices);
    if (!change.empty()) boots.push_back(std::to_string(record.boot) + " (" + change + ")");
  }
  return boots;
}

}  // namespace

std::optional<JournalBaseline> ImageJournal(const std::string& image) {
  journal::Contents contents;
  std::optional<std::string> settings;
  std::string error;
  if (!ReadImageJournal(image, contents, settings, error) || !settings || !JournalOn(*settings)) return std::nullopt;
  JournalBaseline baseline;
  baseline.image = image;
  baseline.run = contents.run;
  baseline.resets = contents.Resets();
  // Kept apart from newest_seq, whose default of 0 could not be told from a real record numbered
  // 0.
  baseline.empty = contents.history.empty();
  if (!contents.history.empty()) baseline.newest_seq = contents.history.back().seq;
  return baseline;
}

std::vector<std::string> CrossCheckJournal(const JournalBaseline& before, const Summary& console) {
  journal::Contents contents;
  std::optional<std::string> settings;
  std::string error;
  if (!ReadImageJournal(before.image, contents, settings, error)) {
    return {"the machine's journal cannot be read back from " + before.image + ": " + error};
  }
  // Sequence numbers and reset counts from another run cannot be measured against this baseline,
  // so nothing further is compared.
  if (contents.run != before.run) return {"the journal in " + before.image + " was replaced during the run"};
  // Only what this run added.
  journal::Contents added = contents;
  added.history.clear();
  for (const journal::Record& record : contents.history) {
    if (before.empty || record.seq > before.newest_seq) added.history.push_back(record);
  }
  std::vector<std::string> disagreements;
  // A torn slot is known here only by its position, with no sequence number to compare with the
  // baseline, so each one is reported.
  for (std::uint64_t slot : contents.torn) {
    disagreements.push_back("the journal's slot " + std::to_string(slot) + " is torn: not read");
  }
  for (std::uint64_t seq : contents.missing) {
    if (before.empty || seq > before.newest_seq) {
      disagreements.push_back("the journal lacks its record " + std::to_string(seq));
    }
  }
  for (const journal::UnexpectedEnd& end : contents.unexpected) {
    if (before.empty || end.seq > before.newest_seq) {
      disagreements.push_back("the journal says boot " + std::to_string(end.boot) + " ended unexpectedly");
    }
  }
  // The counts are unsigned, and taking the smaller one off keeps the difference from wrapping: 12
  // resets now and 10 before give 2, while fewer now than before gives 0.
  const std::uint64_t journal_resets = contents.Resets() - std::min(contents.Resets(), before.resets);
  // Cycles that ended in a stop, a hang or a failed boot are not counted as resets: 10 cycles with
  // one stop and one hang leave 8.
  const std::uint64_t console_resets =
      console.cycles - std::min(console.cycles, console.stopped + console.hangs + console.boot_failures);
  if (journal_resets != console_resets) {
    disagreements.push_back("the journal counts " + std::to_string(journal_resets) +
                            " resets in this run, the console " + std::to_string(console_resets));
  }
  // The console's device check counts a boot that showed no inventory too:
  // the journal then has the figures the console lost.
  const std::vector<std::string> changed = DeviceChangesInJournal(added, console);
  if (changed.size() != console.device_changes) {
    std::string boots;
    // At most five boots are listed, and only the first carries the word: ": boot 3 (...); 4
    // (...)".
    for (std::size_t i = 0; i < changed.size() && i < 5; ++i) boots += (i ? "; " : ": boot ") + changed[i];
    if (changed.size() > 5) boots += "; ...";
    disagreements.push_back("the journal shows " + std::to_string(changed.size()) +
                            " boots whose devices changed, the console " + std::to_string(console.device_changes) +
                            boots);
  }
  const journal::Record* newest = contents.Newest();
  // The newest record comes from the whole journal, not from `added`, so its sequence number is
  // tested as well; otherwise a stop left by earlier cycles would be taken for this run's.
  const bool machine_stopped = newest && newest->mark == journal_layout::kMarkStopped &&
                               newest->end == journal_layout::kEndCycles &&
                               (before.empty || newest->seq > before.newest_seq);
  if (machine_stopped != console.machine_stopped_after.has_value()) {
    disagreements.push_back(machine_stopped ? "the journal shows the machine's own stop, the console did not"
                                            : "the console showed the machine's own stop, the journal does not");
  }
  return disagreements;
}

}  // namespace cycle_monitor
