/*
 * Starts a new run on a disk image or boot volume by writing a fresh journal and the settings file
 * that switches it on. The command line is parsed and every value checked first, then the target
 * is located and the size of its present journal examined, and only after that is anything
 * written. Each refusal returns through cli.Error before the writes begin. CheckSetting and
 * SettingsFileText split the work on settings: the first judges a KEY=VALUE, the second puts it
 * into the file as given without judging it again.
 */
#include "tools/cycle-monitor/journal_command.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "app/journal_layout.h"
#include "app/setting_keys.h"
#include "tools/command_line/program_command_line.h"
#include "tools/cycle-monitor/option_numbers.h"
#include "tools/journal/journal_volume.h"
#include "tools/journal/journal_writer.h"

namespace cycle_monitor {
namespace {

std::string KnownKeys() {
  std::string keys;
  for (const setting_keys::Key& key : setting_keys::kKeys) keys += (keys.empty() ? "" : ", ") + std::string(key.name);
  return keys;
}

// Length and digits are checked before the conversion because std::stoull would accept a leading
// sign or space, stop quietly at a trailing letter, and throw on an empty or overflowing value.
bool IsCount(const std::string& value) {
  if (value.empty() || value.size() > setting_keys::kMostCycleDigits ||
      value.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const std::uint64_t count = std::stoull(value);
  return count >= 1 && count <= setting_keys::kMostCycles;
}

}  // namespace

std::optional<std::string> CheckSetting(const std::string& setting) {
  // The first '=' divides the two, so a later one belongs to the value: "a=b=c" is key "a" with
  // value "b=c".
  const std::size_t equals = setting.find('=');
  if (equals == std::string::npos) return "--set wants KEY=VALUE, not '" + setting + "'";
  const std::string key = setting.substr(0, equals);
  const std::string value = setting.substr(equals + 1);
  for (const setting_keys::Key& known : setting_keys::kKeys) {
    if (key != known.name) continue;
    switch (known.kind) {
      case setting_keys::ValueKind::kOnOff:
        if (value == "on" || value == "off") return std::nullopt;
        return "--set " + key + ": on or off, not '" + value + "'";
      case setting_keys::ValueKind::kCount:
        if (IsCount(value)) return std::nullopt;
        return "--set " + key + ": a count from 1 to " + std::to_string(setting_keys::kMostCycles) + ", not '" + value +
               "'";
      case setting_keys::ValueKind::kResetType:
        if (value == "cold" || value == "warm") return std::nullopt;
        return "--set " + key + ": cold or warm, not '" + value + "'";
    }
  }
  // Reached only when no known key matched, since each kind in the switch returns either way.
  return "--set: the application knows no setting '" + key + "' (it knows " + KnownKeys() + ")";
}

std::string SettingsFileText(const std::optional<std::string>& name, const std::optional<std::uint64_t>& cycles,
                             const std::vector<std::string>& settings) {
  std::string text = "# Written by cycle-monitor journal new";
  // The name continues the comment line, so it must hold no line break: the rest would be read as
  // a setting. RunJournalCommand checks this before calling.
  if (name) text += " for " + *name;
  text += "\njournal=on\n";
  if (cycles) text += "cycles=" + std::to_string(*cycles) + "\n";
  for (const std::string& setting : settings) text += setting + "\n";
  return text;
}

int RunJournalCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  command_line::ProgramCommandLine cli(
      "cycle-monitor journal",
      "Makes a new run's cycle journal on a disk image or a mounted boot volume: the journal at its full size "
      "(over the one there, in place), and the settings file beside the application (" +
          std::string(journal_layout::kSettingsFileName) + ") with journal=on, the cycles and every --set.",
      out, err, "", "Usage: cycle-monitor journal new IMAGE|DIR [--name NAME] [--cycles N] [--set KEY=VALUE ...]");
  CLI::App& app = cli.app();
  app.require_subcommand(1);
  CLI::App* make = app.add_subcommand("new", "A new journal and settings file for a new run");
  std::string target, name, cycles_text;
  std::vector<std::string> settings;
  make->add_option("TARGET", target, "A disk image, or the mounted boot volume (its EFI/BOOT is found)")->required();
  make->add_option("--name", name, "What the run is, as a comment in the settings file")->type_name("NAME");
  make->add_option("--cycles", cycles_text, "The machine stops itself after N cycles (cycles=N)")->type_name("N");
  // Each --set takes exactly one value; without this limit a vector option would also swallow the
  // arguments after it, such as the target.
  make->add_option("--set", settings, "Another setting of the application's (" + KnownKeys() + "); repeatable")
      ->type_name("KEY=VALUE")
      ->allow_extra_args(false);
  // Skips the program's own name, so that the word "journal" stands in its place and "new" is the
  // first argument parsed.
  if (auto status = cli.Parse(argc - 1, argv + 1)) return *status;

  std::optional<std::uint64_t> cycles;
  if (!cycles_text.empty()) {
    std::uint64_t whole = 0;
    if (auto problem = ParseWhole("--cycles", cycles_text, 1, setting_keys::kMostCycles, whole)) {
      return cli.Error(*problem);
    }
    cycles = whole;
  }
  // The option's count tells a name given as empty, which is refused, from one not given at all.
  // The cast matters where char is signed: bytes of a UTF-8 name above 0x7F would otherwise be
  // negative and pass for control characters.
  if (make->count("--name") > 0 &&
      (name.empty() || name.find_first_of(std::string("\n\r\t\x7f", 4)) != std::string::npos ||
       std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))) {
    return cli.Error("--name: one line of text, not empty");
  }
  std::set<std::string> keys;
  for (const std::string& setting : settings) {
    if (auto problem = CheckSetting(setting)) return cli.Error(*problem);
    const std::string key = setting.substr(0, setting.find('='));
    // The file already begins with journal=on; a later journal=off line would contradict it.
    if (key == "journal") return cli.Error("--set journal: the journal is what this command turns on");
    // Setting cycles through --set alone is accepted; only giving it together with --cycles is
    // refused, as the file would then hold two cycles lines.
    if (key == "cycles" && cycles) return cli.Error("--set cycles: give the cycles once (--cycles)");
    if (!keys.insert(key).second) return cli.Error("--set " + key + " is given twice");
  }

  journal::JournalPlace place;
  std::string error;
  if (!journal::FindJournalPlace(target, place, error)) return cli.Error(error);
  if (place.kind == journal::JournalPlace::Kind::kFile) {
    return cli.Error(target + " is a journal alone: give the disk image or the boot volume it belongs on");
  }
  // The same size as the journal there, so the one in the image is overwritten
  // in its own clusters; the default where there is none.
  std::optional<std::uint64_t> size;
  if (!journal::JournalSize(place, size, error)) return cli.Error(error);
  std::uint64_t records = journal_layout::kDefaultRecords;
  if (size) {
    const std::uint64_t blocks = *size / journal_layout::kRecordBytes;
    // The journal takes one block more than it has records, so 101 blocks mean 100 records. The
    // lower limit is tested before the subtraction, which for an empty journal of 0 blocks would
    // wrap round to a huge number.
    if (*size % journal_layout::kRecordBytes != 0 || blocks < journal_layout::kFewestRecords + 1 ||
        blocks - 1 > journal_layout::kMostRecords) {
      return cli.Error("the journal in " + place.Describe() + " is " + std::to_string(*size) +
                       " bytes, no journal's size: refusing to overwrite it");
    }
    records = blocks - 1;
  }
  const std::string run = journal::NewRunId();
  // The journal goes first, and the settings are written only if that succeeded. If the settings
  // then fail, the new journal is already in place.
  if (!journal::WriteJournalBytes(place, journal::NewJournal(run, records), error) ||
      !journal::WriteSettingsText(
          place, SettingsFileText(make->count("--name") ? std::optional(name) : std::nullopt, cycles, settings),
          error)) {
    return cli.Error(error);
  }
  out << "new run " << run << " in " << place.Describe() << ": " << records << " journal slots, journal=on"
      << (cycles ? ", cycles=" + std::to_string(*cycles) : "");
  for (const std::string& setting : settings) out << ", " << setting;
  out << "\n";
  return 0;
}

}  // namespace cycle_monitor
