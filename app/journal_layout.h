// The journal file as the application writes it and as the host tools make
// and read it: a header block, then a ring of fixed-size text records, each a
// line of 8-bit text padded with spaces and ending in its CRC-32. The
// application and tools/journal include it; built-in types only.
//
// Block 0, the header, written by the host when it makes the journal:
//   reboot-stress journal 1 run=<GUID> records=<10 digits> record-bytes=<10 digits> ... crc=<8 hex>\n
// Blocks 1..records, the ring; a slot the machine has not written yet holds
//   empty ... \n
// and a record written by the machine (slot = seq % records) begins with the
// fixed-width fields below, followed by fields of free width, each key=value:
//   run=<GUID> seq=<10> boot=<10> resets=<10> mark=<12> end=<10> read=<status>
//   reset=<4> prev=<10> torn=<n> tsc=<16 hex> time=<MM/DD/YYYY  hh:mm:ss>
//   fpdt=<status> reset-end=<ns|-> load-image=<ns|-> start-image=<ns|-> flags=<list> tsc-hz=<hz|->
//   dev=blk:<n>/<8 hex>,pci:...,usb:...,net:...,gop:... ... crc=<8 hex>\n
// (the firmware fields of app/firmware_view.h, on one line with the rest;
// records of images before them end at time=).
// The CRC-32 (IEEE 802.3, as zlib's crc32) covers every byte before "crc=".
#pragma once

namespace journal_layout {

// Beside the application, in its own folder.
inline constexpr char kJournalFileName[] = "reboot-stress.jnl";
inline constexpr char kSettingsFileName[] = "reboot-stress.conf";

// One record a block; a sector, so a torn write spoils one record at most.
inline constexpr unsigned kRecordBytes = 512;
// Each block ends "crc=XXXXXXXX\n", the CRC of the bytes before it.
inline constexpr unsigned kCrcAt = kRecordBytes - 13;
inline constexpr char kCrcKey[] = "crc=";
// Records needed for the two marks of one boot, at least.
inline constexpr unsigned long long kFewestRecords = 2;
inline constexpr unsigned long long kMostRecords = 1000000;
// What the host makes unless told otherwise: 1024 boots' two marks.
inline constexpr unsigned long long kDefaultRecords = 2048;

// The header's fixed fields.
inline constexpr char kHeaderMagic[] = "reboot-stress journal 1 ";
inline constexpr unsigned kHeaderRunAt = 28;          // after "run="
inline constexpr unsigned kHeaderRecordsAt = 73;      // after " records="
inline constexpr unsigned kHeaderRecordBytesAt = 97;  // after " record-bytes="
inline constexpr unsigned kGuidCharacters = 36;
inline constexpr unsigned kCountDigits = 10;

inline constexpr char kEmptySlot[] = "empty";

// A record's fixed fields.
inline constexpr unsigned kRecordRunAt = 4;      // after "run="
inline constexpr unsigned kRecordSeqAt = 45;     // after " seq="
inline constexpr unsigned kRecordBootAt = 61;    // after " boot="
inline constexpr unsigned kRecordResetsAt = 79;  // after " resets="
inline constexpr unsigned kRecordMarkAt = 95;    // after " mark="
inline constexpr unsigned kMarkCharacters = 12;

// The marks: the two of every cycle, and the one of a run that ended.
inline constexpr char kMarkStarted[] = "started";
inline constexpr char kMarkResetIssued[] = "reset-issued";
inline constexpr char kMarkStopped[] = "stopped";

// What ended the countdown ("end="): nothing yet (a started record), ESC, the
// five passes, another key, a warning from the keyboard, or cycles=N.
inline constexpr char kEndNone[] = "none";
inline constexpr char kEndEsc[] = "esc";
inline constexpr char kEndTimeout[] = "timeout";
inline constexpr char kEndKey[] = "key";
inline constexpr char kEndReadWarning[] = "warning";
inline constexpr char kEndCycles[] = "cycles";

// What the previous boot of the run left ("prev="): nothing (the first boot),
// its reset mark or stop, or only its start: it ended unexpectedly.
inline constexpr char kPrevNone[] = "none";
inline constexpr char kPrevOk[] = "ok";
inline constexpr char kPrevUnexpected[] = "unexpected";

// Every console line of the application's own (not the countdown) begins so.
inline constexpr char kLinePrefix[] = "reboot-stress: ";
// The line of a run that cycles=N ended, after the prefix: the resets the
// journal counted, then the setting. The application prints it with this
// format (two decimal numbers, %ld); a host tool matches the words between
// them. The whole line is
//   reboot-stress: stopped after <N> cycles (cycles=<N>)
inline constexpr char kStoppedLine[] = "stopped after %ld cycles (cycles=%ld)";

}  // namespace journal_layout
