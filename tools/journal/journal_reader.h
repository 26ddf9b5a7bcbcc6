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

// The firmware's boot timing as a record or the console's timing line gives
// it (app/firmware_view.h):
//   fpdt=<status> reset-end=<ns> load-image=<ns> start-image=<ns> flags=<none|list> tsc-hz=<hz>
// The stamps are nanoseconds since reset from the firmware's FPDT, and mean
// something only when fpdt is "ok"; otherwise they are 0 and fpdt says why
// (no-acpi, old-rsdp, bad-rsdp, bad-xsdt, no-fpdt, bad-fpdt, bad-fbpt,
// no-record). tsc-hz is the CPU counter's frequency, 0 when not known.
// Flags the machine raised: zero (a stamp not recorded), decreasing (stamps
// out of order), ticks (a stamp far beyond the time since reset: counter
// ticks, not ns), no-hz (no frequency). A figure flagged is bogus: keep it
// out of the statistics.
struct FirmwareTiming {
  std::string fpdt;
  std::uint64_t resetEnd = 0;
  std::uint64_t loadImageStart = 0;
  std::uint64_t startImageStart = 0;
  std::uint64_t tscHz = 0;
  std::vector<std::string> flags;  // empty for "none"

  bool FromFpdt() const { return fpdt == "ok"; }
  bool Flagged() const { return !flags.empty(); }
};

// One class of the device inventory, "<name>:<handles>/<hash>" in
// dev=blk:..,pci:..,usb:..,net:..,gop:.. (block I/O, PCI I/O, USB I/O, simple
// network, graphics output). The hash is the sum of the class's device-path
// hashes: the same devices give the same figures in any order. A class that
// could not be listed is 0/FFFFFFFF (listed false); none is 0/00000000.
struct DeviceClassCount {
  std::string name;
  std::uint32_t handles = 0;
  std::uint32_t hash = 0;
  bool listed = true;

  bool operator==(const DeviceClassCount&) const = default;
};
using DeviceInventory = std::vector<DeviceClassCount>;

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
  // What the boot saw of the firmware; absent in records of images before it.
  std::optional<FirmwareTiming> timing;
  std::optional<DeviceInventory> devices;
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

// The key=value fields of a record's or a console line's text; values may
// hold spaces ("read=Not Ready").
std::map<std::string, std::string> ParseFields(std::string_view text);
// The timing fields among `fields`; nothing when one is missing or malformed.
std::optional<FirmwareTiming> ParseFirmwareTiming(const std::map<std::string, std::string>& fields);
// A dev= value: the five classes in order; nothing when malformed.
std::optional<DeviceInventory> ParseDeviceInventory(std::string_view value);

// The console lines the machine prints before the countdown with timing=on
// and devices=on (after any console's own prefix; the line end may be there
// or not):
//   reboot-stress: firmware boot source=<fpdt|tsc> <timing fields> since-reset=<ns>
//   reboot-stress: devices dev=<inventory>
// since-reset is the counter's time since reset at the application's entry,
// 0 without a frequency.
struct TimingLine {
  std::string source;
  FirmwareTiming timing;
  std::uint64_t sinceReset = 0;
};
std::optional<TimingLine> ParseTimingLine(std::string_view line);
std::optional<DeviceInventory> ParseDevicesLine(std::string_view line);

// A record's time since reset in ns, from its counter at entry (tsc) and
// tsc-hz; nothing without both.
std::optional<std::uint64_t> SinceResetNs(const Record& record);

// What only the host can flag, against the previous boot's reset mark (its
// reset-issued record) and this boot's record:
//   "longer-than-cycle": the time since reset exceeds the wall-clock time
//     since the previous boot's reset mark (1 s resolution, plus 1 s),
//   "no-restart": the counter went on from the previous boot's instead of
//     starting again at the reset (this boot's counter is ahead of the
//     previous boot's by at least the time between them, less 1 s).
// Empty when nothing is wrong or the figures to tell are missing.
std::vector<std::string> HostTimingFlags(const Record& previousResetMark, const Record& record);

}  // namespace journal
