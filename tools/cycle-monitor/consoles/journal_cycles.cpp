/*
 * Turns a journal's records into a JournalRun. ReadJournalRun groups the history by boot number,
 * takes all times relative to the first readable wall clock, then walks the boots in ascending
 * order and gives each an outcome from its reset or stop mark. What does not add up is collected
 * in the run's disagreements and never stops the reading. Last, the counts and the cycles setting
 * are compared with what the marks tell, and the end is put in words.
 */
#include "tools/cycle-monitor/consoles/journal_cycles.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <sstream>

#include "app/journal_layout.h"

namespace cycle_monitor {
namespace {

std::string Plural(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string IsoTime(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&time, &utc);
  // Room enough: RecordSeconds reads at most four digits of year, so the text is 20 characters and
  // a terminator.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// A list of numbers, runs of consecutive ones as "a-b", at most 10 items.
std::string NumberList(const std::vector<std::uint64_t>& numbers) {
  std::string text;
  std::size_t items = 0;
  for (std::size_t i = 0; i < numbers.size();) {
    // i is the first and j the last number of a run: 4, 5, 6, 9 gives "4-6, 9". Runs are found
    // only where the numbers ascend by one.
    std::size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    // Counts runs, not numbers; an eleventh item is replaced by the dots.
    if (++items > 10) return text + ", ...";
    text += (text.empty() ? "" : ", ") + std::to_string(numbers[i]) + (j > i ? "-" + std::to_string(numbers[j]) : "");
    i = j + 1;
  }
  return text;
}

// One boot's records of the run.
struct Boot {
  // Both point into the history of the Contents being read, so they hold only as long as it does;
  // null means the journal has no such record for the boot.
  const journal::Record* started = nullptr;
  const journal::Record* mark = nullptr;  // reset-issued or stopped
};

// A boot's figures from its started record: the FPDT's where the machine
// found it, else its counter's time since reset; flagged as the machine
// flagged them and as its previous boot's reset mark tells.
FirmwareBoot JournalFirmwareBoot(const journal::Record& started, const journal::Record* previous_mark) {
  // The caller must have checked that timing is set.
  const journal::FirmwareTiming& timing = *started.timing;
  FirmwareBoot boot =
      FirmwareBootOf(timing.FromFpdt() ? "fpdt" : "tsc", timing, journal::SinceResetNs(started).value_or(0));
  // Only a reset mark is compared with the boot after it; a stop mark or a missing one adds no
  // flags.
  if (previous_mark && previous_mark->mark == journal_layout::kMarkResetIssued) {
    for (const std::string& flag : journal::HostTimingFlags(*previous_mark, started)) AddFlag(boot, flag);
  }
  return boot;
}

}  // namespace

std::optional<std::int64_t> RecordSeconds(const std::string& time) {
  int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
  // The %n stores how many characters were consumed and is not counted in the six, so comparing it
  // with the size refuses trailing text. The one space in the format matches any run of white
  // space, hence also the two spaces a record has.
  if (std::sscanf(time.c_str(), "%2d/%2d/%4d %2d:%2d:%2d%n", &month, &day, &year, &hour, &minute, &second, &used) !=
          6 ||
      static_cast<std::size_t>(used) != time.size()) {
    return std::nullopt;
  }
  // A firmware without a clock gives zeros; UEFI's range is 1900-9999.
  if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm takes the fields as UTC and normalises a day the month lacks, writing it back:
  // 02/31/2023 becomes 3 March, so tm_mday turns from 31 to 3 and the next line refuses it.
  const std::time_t seconds = timegm(&tm);
  if (tm.tm_mday != day) return std::nullopt;  // 31 February
  return static_cast<std::int64_t>(seconds);
}

std::optional<std::uint64_t> CyclesSetting(const std::string& settings_text) {
  std::optional<std::uint64_t> cycles;
  std::istringstream lines(settings_text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find_first_not_of(" \t\r");
    const std::size_t last = line.find_last_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    line = line.substr(first, last - first + 1);
    if (line.rfind("cycles=", 0) != 0) continue;
    const std::string value = line.substr(7);
    // Ten digits at most keep stoull from overflowing. A malformed value is skipped, and a setting
    // from an earlier line stays in force.
    if (value.empty() || value.size() > 10 || value.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::uint64_t count = std::stoull(value);
    // Zero and counts above the limit are passed over too: "cycles=50" followed by "cycles=0"
    // still gives 50.
    if (count >= 1 && count <= 1000000000) cycles = count;
  }
  return cycles;
}

JournalRun ReadJournalRun(const journal::Contents& contents, std::optional<std::uint64_t> cycles_setting) {
  JournalRun run;
  for (std::uint64_t slot : contents.torn) {
    run.disagreements.push_back("journal slot " + std::to_string(slot) +
                                " is torn (a write cut short, or damage): not read");
  }
  if (!contents.missing.empty()) {
    run.disagreements.push_back("journal records missing: sequence " + NumberList(contents.missing));
  }

  // The map's ascending order is what the walk below relies on to find the next boot and the last
  // one. Should a boot have two records of a kind, the later in the history wins.
  std::map<std::uint64_t, Boot> boots;
  for (const journal::Record& record : contents.history) {
    Boot& boot = boots[record.boot];
    if (record.mark == journal_layout::kMarkStarted) {
      boot.started = &record;
    } else if (record.mark == journal_layout::kMarkResetIssued || record.mark == journal_layout::kMarkStopped) {
      boot.mark = &record;
    }
  }
  std::optional<std::int64_t> first_time;
  std::optional<std::int64_t> last_time;
  for (const journal::Record& record : contents.history) {
    if (const auto seconds = RecordSeconds(record.time)) {
      // Records with an unreadable clock are skipped, so the run's zero is the first valid time,
      // not necessarily the first record's.
      if (!first_time) first_time = seconds;
      last_time = seconds;
    }
  }
  if (first_time) run.started_at = IsoTime(*first_time);
  if (first_time && last_time) run.elapsed = static_cast<double>(*last_time - *first_time);
  const auto offset = [&](const journal::Record* record) -> std::optional<double> {
    if (record == nullptr || !first_time) return std::nullopt;
    const auto seconds = RecordSeconds(record->time);
    if (!seconds) return std::nullopt;
    return static_cast<double>(*seconds - *first_time);
  };

  // The ring keeps the newest records: boots before the oldest kept are gone.
  if (!boots.empty() && boots.begin()->first > 1) {
    // With boot 5 the oldest held, this names boots 1-4.
    run.disagreements.push_back("the journal no longer holds boots 1-" + std::to_string(boots.begin()->first - 1) +
                                " (the ring wrapped, or they were never written): the run's start is not known");
  }

  // The previous boot's reset mark, for the host's flags on this boot's figures.
  const journal::Record* previous_mark = nullptr;
  // previous_mark moves on in the loop's own step, so the continue below updates it as well. A
  // boot without a mark sets it to null, which keeps an older boot's mark from being applied to
  // the wrong reset.
  for (auto it = boots.begin(); it != boots.end(); previous_mark = it->second.mark, ++it) {
    const std::uint64_t number = it->first;
    const Boot& boot = it->second;
    const bool last_boot = std::next(it) == boots.end();
    const journal::Record* mark = boot.mark;
    // A stop by cycles=N happens before any countdown: no cycle, the run's end.
    if (mark && mark->mark == journal_layout::kMarkStopped && mark->end == journal_layout::kEndCycles &&
        !boot.started) {
      // Only this kind of stop sets machine_stopped_after, which the checks after the loop use to
      // tell it from a stop by ESC.
      run.machine_stopped_after = mark->resets;
      if (!last_boot) {
        run.disagreements.push_back("boot " + std::to_string(number) +
                                    " stopped the run, yet later boots of the run follow it");
      }
      continue;
    }
    CycleRecord cycle;
    cycle.number = number;
    // A boot whose started record is lost is placed by its mark's time instead.
    const std::optional<double> began = offset(boot.started ? boot.started : mark);
    const auto next = std::next(it);
    const std::optional<double> next_began =
        next == boots.end() ? std::nullopt : offset(next->second.started ? next->second.started : next->second.mark);
    cycle.began_at = began.value_or(0);
    if (boot.started) cycle.devices = boot.started->devices;
    // A next boot with an earlier or unreadable clock gives a cycle of no length, never a negative
    // one: begun at 120 with the next boot at 90, it ends at 120.
    cycle.ended_at = std::max(cycle.began_at, next_began.value_or(cycle.began_at));
    if (mark == nullptr) {
      if (last_boot) {
        // Still counting down when the journal was read, or cut off with no
        // later boot to tell: not counted, as a live run's last cycle.
        run.unfinished_cycle = number;
        break;
      }
      cycle.outcome = Outcome::kUnexpectedReset;
      cycle.reason = "boot " + std::to_string(number) + " never reached its reset mark: the next boot began first";
    } else if (mark->mark == journal_layout::kMarkResetIssued) {
      cycle.outcome = Outcome::kReset;
    } else {
      cycle.outcome = Outcome::kStopped;
      cycle.stopped = true;
      run.stopped_by_esc = true;
      if (!last_boot) {
        run.disagreements.push_back("boot " + std::to_string(number) +
                                    " was stopped, yet later boots of the run follow it");
      }
    }
    if (!boot.started) {
      cycle.reason += std::string(cycle.reason.empty() ? "" : "; ") + "its started record is not in the journal";
      // A reset with no record of its start is not counted as a plain reset; other outcomes stay
      // and only gain the reason.
      if (cycle.outcome == Outcome::kReset) cycle.outcome = Outcome::kAnomaly;
    }
    if (boot.started && boot.started->timing) {
      cycle.firmware_boot = JournalFirmwareBoot(*boot.started, previous_mark);
    }
    run.cycles.push_back(std::move(cycle));
  }

  const std::uint64_t resets = contents.Resets();
  // The machine's own count against its marks, when the journal holds the whole run.
  std::uint64_t marks = 0;
  for (const journal::Record& record : contents.history) marks += record.mark == journal_layout::kMarkResetIssued;
  // Compared only if boot 1 is held: once older boots are gone, their marks are missing from the
  // sum and a difference would prove nothing.
  if (!boots.empty() && boots.begin()->first == 1 && marks != resets) {
    run.disagreements.push_back("the journal counts " + Plural(resets, "reset", "resets") + " and holds " +
                                Plural(marks, "reset mark", "reset marks"));
  }
  if (cycles_setting) {
    // A run stopped by ESC gets this line too, since it leaves machine_stopped_after empty. With
    // cycles=100, a machine stop after 100 adds nothing, and one after 98 is told below.
    if (!run.machine_stopped_after) {
      run.disagreements.push_back("cycles=" + std::to_string(*cycles_setting) +
                                  " was asked for, and the journal shows " + Plural(resets, "reset", "resets") +
                                  " and no stop");
    } else if (*run.machine_stopped_after != *cycles_setting) {
      run.disagreements.push_back("cycles=" + std::to_string(*cycles_setting) +
                                  " was asked for, and the machine stopped after " +
                                  std::to_string(*run.machine_stopped_after));
    }
  }
  // If the journal shows both kinds of stop, the machine's own names the end.
  if (run.machine_stopped_after) {
    run.end = "stopped by the machine after " + Plural(*run.machine_stopped_after, "cycle", "cycles");
  } else if (run.stopped_by_esc) {
    run.end = "stopped by ESC";
  } else {
    run.end = "end of the journal";
  }
  return run;
}

}  // namespace cycle_monitor
