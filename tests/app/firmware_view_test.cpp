// What the machine sees of the firmware: the FPDT walk over built tables
// (good, truncated, bad checksums, wrong revision, pointers to nowhere), the
// counter's frequency and the flags, the device inventory, and the lines and
// journal fields a boot with timing=on, devices=on or journal=on gives.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app/boot_timing.h"
#include "app/device_inventory.h"
#include "app/firmware_boot_record.h"
#include "app/firmware_view.h"
#include "app/journal_layout.h"
#include "app/journal_record.h"
#include "tests/app/journal_fixture.h"
#include "tests/fake_firmware/acpi_builder.h"

namespace {

using fake_firmware::AcpiTables;
using fake_firmware::CallKind;

// Nanosecond stamps in the order a boot reaches them. They ascend and all differ, so a walk that
// mixed up two fields of the record would be noticed.
constexpr UINT64 kResetEnd = 1500000000, kLoadImage = 4000000000, kStartImage = 4100000000;

// ---- The FPDT walk.

struct WalkCase {
  const char* name;
  // Edits a sound set of tables in place just before the walk. The rows use lambdas without
  // captures, since those convert to a plain function pointer.
  void (*damage)(AcpiTables&);
  FpdtStatus expected;
};

void PrintTo(const WalkCase& row, std::ostream* out) { *out << row.name; }

const UINT64 kNowhere[] = {0, 1ULL << 52, 0xFFFFFFFFFFFFFFF0ULL};

// Each row starts from sound tables and spoils one thing. Where a row calls FixChecksum, the sum
// is put right again after the edit, so that the walk gets past the checksum and has to refuse the
// table for the reason the row is about. The offsets are those of the ACPI layouts: a table header
// takes 36 bytes, with its length at 4 and its checksum at 9.
const WalkCase kWalkCases[] = {
    {"Good", [](AcpiTables&) {}, FpdtStatus::Found},
    {"NoAcpiEntry", [](AcpiTables& t) { t.entries[1].VendorGuid.Data1 ^= 1; }, FpdtStatus::NoAcpi},
    {"RsdpAtZero", [](AcpiTables& t) { t.entries[1].VendorTable = nullptr; }, FpdtStatus::BadRsdp},
    {"RsdpSignature", [](AcpiTables& t) { t.rsdp[0] = 'X'; }, FpdtStatus::BadRsdp},
    {"RsdpChecksum", [](AcpiTables& t) { ++t.rsdp[8]; }, FpdtStatus::BadRsdp},
    {"RsdpRevisionOne",
     [](AcpiTables& t) {
       // Byte 15 of the RSDP is its revision. A value of 0 marks the ACPI 1.0 form, which has no
       // XSDT address to follow, hence a status of its own and not BadRsdp.
       t.rsdp[15] = 0;
       // Byte 8 takes up the change in byte 15, so the first 20 bytes add up to zero again and the
       // revision is the sole thing wrong.
       AcpiTables::FixChecksum(t.rsdp, 8, ACPI_RSDP_V1_BYTES);
     },
     FpdtStatus::OldRsdp},
    {"RsdpExtendedChecksum", [](AcpiTables& t) { ++t.rsdp[32]; }, FpdtStatus::BadRsdp},
    {"RsdpLengthTooShort",
     [](AcpiTables& t) {
       // The length claims just the 20 bytes of the old form. Those still add up to zero, so a sum
       // over the claimed length would pass; the length itself has to be refused.
       AcpiTables::Put<UINT32>(t.rsdp, 20, 20);
       AcpiTables::FixChecksum(t.rsdp, 8, ACPI_RSDP_V1_BYTES);
     },
     FpdtStatus::BadRsdp},
    {"XsdtAtZero",
     [](AcpiTables& t) {
       AcpiTables::Put<UINT64>(t.rsdp, 24, 0);
       // The XSDT address at offset 24 lies beyond the 20 bytes that the checksum at byte 8
       // covers, so only the extended one at byte 32 needs repair.
       AcpiTables::FixChecksum(t.rsdp, 32, sizeof(ACPI_RSDP));
     },
     FpdtStatus::BadXsdt},
    {"XsdtPastAnyAddress",
     [](AcpiTables& t) {
       // Physical addresses on x86-64 have at most 52 bits, so 2^52 is the first that cannot
       // exist. The walk must refuse it before reading: here a read would hit unmapped memory.
       AcpiTables::Put<UINT64>(t.rsdp, 24, 1ULL << 52);
       AcpiTables::FixChecksum(t.rsdp, 32, sizeof(ACPI_RSDP));
     },
     FpdtStatus::BadXsdt},
    {"XsdtWrapsAround",
     [](AcpiTables& t) {
       // This start is 16 bytes below the top of the address space. Adding a 36-byte header wraps
       // to 20, which a check of the end address alone would accept.
       AcpiTables::Put<UINT64>(t.rsdp, 24, 0xFFFFFFFFFFFFFFF0ULL);
       AcpiTables::FixChecksum(t.rsdp, 32, sizeof(ACPI_RSDP));
     },
     FpdtStatus::BadXsdt},
    {"XsdtSignature",
     [](AcpiTables& t) {
       // Turns the signature into "RSDT", a real table whose entries are 32 bits wide; read as an
       // XSDT, they would give nonsense addresses.
       t.xsdt[0] = 'R';
       AcpiTables::FixChecksum(t.xsdt, 9);
     },
     FpdtStatus::BadXsdt},
    {"XsdtChecksum", [](AcpiTables& t) { ++t.xsdt[9]; }, FpdtStatus::BadXsdt},
    {"XsdtShorterThanItsHeader",
     [](AcpiTables& t) {
       AcpiTables::Put<UINT32>(t.xsdt, 4, 20);
       AcpiTables::FixChecksum(t.xsdt, 9, t.xsdt.size());
     },
     FpdtStatus::BadXsdt},
    {"XsdtCutBeforeTheFpdtEntry",
     [](AcpiTables& t) {
       // The length is 48: the header, one whole entry and 4 bytes. The cut entry is ignored and
       // the one left is foreign, so the answer is NoFpdt and not BadXsdt.
       AcpiTables::Put<UINT32>(t.xsdt, 4, 36 + 8 + 4);  // half the FPDT's entry
       AcpiTables::FixChecksum(t.xsdt, 9);
     },
     FpdtStatus::NoFpdt},
    {"XsdtWithoutFpdt",
     [](AcpiTables& t) {
       // Entries are 8 bytes each from offset 36, so 44 is the second, the one that led to the
       // FPDT. Now neither entry does.
       AcpiTables::Put<UINT64>(t.xsdt, 44, AcpiTables::AddressOf(t.other));
       AcpiTables::FixChecksum(t.xsdt, 9);
     },
     FpdtStatus::NoFpdt},
    {"OtherEntriesLeadingNowhere",
     [](AcpiTables& t) {
       AcpiTables::Put<UINT64>(t.xsdt, 36, 0);  // skipped: it may be any table
       AcpiTables::FixChecksum(t.xsdt, 9);
     },
     FpdtStatus::Found},
    {"FpdtChecksum", [](AcpiTables& t) { ++t.fpdt[9]; }, FpdtStatus::BadFpdt},
    {"FpdtLongerThanItsMemory", [](AcpiTables& t) { AcpiTables::Put<UINT32>(t.fpdt, 4, 2 * 1024 * 1024); },
     FpdtStatus::BadFpdt},
    {"FpdtWithoutFbptPointer",
     [](AcpiTables& t) {
       // The first record takes 16 bytes after the header, so 52 is the type of the second, the
       // pointer record. With another type, the table is sound but leads nowhere, which counts as
       // BadFpdt.
       AcpiTables::Put<UINT16>(t.fpdt, 52, 7);
       AcpiTables::FixChecksum(t.fpdt, 9);
     },
     FpdtStatus::BadFpdt},
    {"FpdtRecordOfLengthZero",
     [](AcpiTables& t) {
       t.fpdt[38] = 0;  // would loop for ever if taken
       AcpiTables::FixChecksum(t.fpdt, 9);
     },
     FpdtStatus::BadFpdt},
    {"FpdtTruncatedInThePointerRecord",
     [](AcpiTables& t) {
       // A length of 60 ends the table inside the pointer record, right before the address it
       // holds at offset 60. Reading that address would go past the table's claimed end.
       AcpiTables::Put<UINT32>(t.fpdt, 4, 36 + 16 + 8);
       AcpiTables::FixChecksum(t.fpdt, 9);
     },
     FpdtStatus::BadFpdt},
    {"FbptAtZero",
     [](AcpiTables& t) {
       AcpiTables::Put<UINT64>(t.fpdt, 60, 0);
       AcpiTables::FixChecksum(t.fpdt, 9);
     },
     FpdtStatus::BadFbpt},
    {"FbptPastAnyAddress",
     [](AcpiTables& t) {
       // The start is still below 2^52, but the 8 bytes of signature and length would reach 4
       // bytes past it: the end must be checked, not just the start.
       AcpiTables::Put<UINT64>(t.fpdt, 60, (1ULL << 52) - 4);
       AcpiTables::FixChecksum(t.fpdt, 9);
     },
     FpdtStatus::BadFbpt},
    {"FbptSignature", [](AcpiTables& t) { t.fbpt[1] = 'X'; }, FpdtStatus::BadFbpt},
    {"FbptShorterThanItsHeader", [](AcpiTables& t) { AcpiTables::Put<UINT32>(t.fbpt, 4, 4); }, FpdtStatus::BadFbpt},
    {"FbptTruncatedInTheBootRecord",
     [](AcpiTables& t) { AcpiTables::Put<UINT32>(t.fbpt, 4, static_cast<UINT32>(t.fbpt.size() - 8)); },
     FpdtStatus::BadFbpt},
    {"FbptRecordOfLengthZero", [](AcpiTables& t) { t.fbpt[10] = 0; }, FpdtStatus::BadFbpt},
    {"FbptWithoutBootRecord", [](AcpiTables& t) { AcpiTables::Put<UINT16>(t.fbpt, 16, 3); }, FpdtStatus::NoRecord},
    {"BootRecordTooShort",
     [](AcpiTables& t) {
       // The record's own length shrinks by 8 and the table's with it, so the records still end
       // exactly where the table does. What remains is well formed but too short for all the
       // stamps, so it is NoRecord and not BadFbpt.
       t.fbpt[18] = 40;
       AcpiTables::Put<UINT32>(t.fbpt, 4, static_cast<UINT32>(t.fbpt.size() - 8));
     },
     FpdtStatus::NoRecord},
};

class FpdtWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(FpdtWalkTest, FindsTheRecordOrSaysWhyNot) {
  AcpiTables tables = AcpiTables::Good(kResetEnd, kLoadImage, kStartImage);
  GetParam().damage(tables);
  // The sevens are sentinels: a walk that fails must leave them standing and not store a half-read
  // figure.
  FirmwareBootRecord record = {7, 7, 7};
  const FpdtStatus status = FindFirmwareBootRecord(tables.entries, 2, record);
  // Comparing the words instead of the enum values makes a failure readable. One side has to be a
  // std::string, or the two pointers would be compared and not their text.
  EXPECT_EQ(FpdtStatusWord(status), std::string(FpdtStatusWord(GetParam().expected)));
  if (status == FpdtStatus::Found) {
    EXPECT_EQ(record.resetEnd, kResetEnd);
    EXPECT_EQ(record.loadImageStart, kLoadImage);
    EXPECT_EQ(record.startImageStart, kStartImage);
  } else {
    EXPECT_EQ(record.resetEnd, 7u) << "no figure from a table that failed";
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, FpdtWalkTest, ::testing::ValuesIn(kWalkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FpdtWalkEdgesTest, NoConfigurationTableAtAll) {
  FirmwareBootRecord record = {};
  // A null table with a count of 3 must be caught by the pointer, since trusting the count would
  // read through null.
  EXPECT_EQ(FindFirmwareBootRecord(nullptr, 3, record), FpdtStatus::NoAcpi);
  AcpiTables tables = AcpiTables::Good(1, 2, 3);
  // The ACPI entry sits at index 1, so counts of 0 and 1 both stop short of it: the walk has to
  // keep to the count although the entry is there in memory.
  EXPECT_EQ(FindFirmwareBootRecord(tables.entries, 0, record), FpdtStatus::NoAcpi);
  EXPECT_EQ(FindFirmwareBootRecord(tables.entries, 1, record), FpdtStatus::NoAcpi) << "only the foreign entry";
}

// ---- Frequency, flags.

struct ScriptedCpu {
  // The processor as one row describes it. The highest leaf is what leaf 0 reports, and the
  // counter gives one scripted value per reading, so a measurement uses up two.
  UINT32 highestLeaf = 0xD;
  UINT32 leaf15[3] = {};  // EAX denominator, EBX numerator, ECX crystal Hz
  UINT32 leaf16Mhz = 0;
  std::vector<UINT64> counter;  // successive readings
  std::size_t reads = 0;
};
// CpuClock holds plain function pointers, which carry no state, so the two functions below find
// their row through this global. It has to be set before kScriptedClock is used.
ScriptedCpu* scripted = nullptr;

UINT64 ScriptedCounter() {
  // A reading past the script gives 0 and does not run off the vector.
  return scripted->reads < scripted->counter.size() ? scripted->counter[scripted->reads++] : 0;
}
void ScriptedCpuid(UINT32 leaf, UINT32* regs) {
  regs[0] = regs[1] = regs[2] = regs[3] = 0;
  if (leaf == 0) regs[0] = scripted->highestLeaf;
  // Answers whatever the highest leaf says. That gives the row Leaf15BeyondTheHighestLeaf its
  // force: code that skipped the check of leaf 0 would get 1.5 GHz here and not the measured 2.5
  // GHz.
  if (leaf == 0x15) {
    regs[0] = scripted->leaf15[0];
    regs[1] = scripted->leaf15[1];
    regs[2] = scripted->leaf15[2];
  }
  if (leaf == 0x16) regs[0] = scripted->leaf16Mhz;
}
constexpr CpuClock kScriptedClock = {&ScriptedCounter, &ScriptedCpuid};

struct FrequencyCase {
  const char* name;
  ScriptedCpu cpu;
  EFI_STATUS stallStatus;
  UINT64 expectedHz;
  // Whether the frequency had to be measured. It is true for a failing stall as well: the attempt
  // is made, and the frequency then stays 0.
  bool stalls;
};

void PrintTo(const FrequencyCase& row, std::ostream* out) { *out << row.name; }

// Leaf 0x15 gives crystal * numerator / denominator: 24000000 * 125 / 2 = 1500000000, and it goes
// before the 3000 MHz of leaf 0x16. In the measured rows the difference of two readings counts:
// 2501000 - 1000 = 2500000 ticks for 2.5 GHz, which makes the stall one millisecond long. A
// crystal of 10 Hz is too absurd to use, so that row measures too.
const FrequencyCase kFrequencyCases[] = {
    {"Leaf15Crystal", {0x16, {2, 125, 24000000}, 3000, {}}, EFI_SUCCESS, 1500000000, false},
    {"Leaf15RatioWithoutCrystalUsesLeaf16", {0x16, {2, 125, 0}, 2400, {}}, EFI_SUCCESS, 2400000000, false},
    {"Leaf16Alone", {0x16, {}, 3100, {}}, EFI_SUCCESS, 3100000000, false},
    {"Leaf15BeyondTheHighestLeaf", {0x14, {2, 125, 24000000}, 0, {1000, 2501000}}, EFI_SUCCESS, 2500000000, true},
    {"NoLeavesMeasuredAgainstStall", {0xD, {}, 0, {5000, 3005000}}, EFI_SUCCESS, 3000000000, true},
    {"AbsurdCpuidMeasuredInstead", {0x15, {1, 1, 10}, 0, {0, 2000000}}, EFI_SUCCESS, 2000000000, true},
    {"StallFails", {0xD, {}, 0, {5000, 3005000}}, EFI_DEVICE_ERROR, 0, true},
    {"CounterStandsStill", {0xD, {}, 0, {5000, 5000}}, EFI_SUCCESS, 0, true},
    {"CounterRunsBackwards", {0xD, {}, 0, {5000, 4000}}, EFI_SUCCESS, 0, true},
};

class FrequencyTest : public ::testing::TestWithParam<FrequencyCase> {};

TEST_P(FrequencyTest, CpuidElseStall) {
  // A copy, because readings advance the script while the row is const.
  ScriptedCpu cpu = GetParam().cpu;
  scripted = &cpu;
  fake_firmware::FakeFirmware firmware;
  // The code under test reaches the firmware through the saved references, so they must point at
  // the fake before anything stalls.
  firmware.InstallReferences();
  firmware.stallStatus = GetParam().stallStatus;
  BootTiming timing;
  // The second argument is the counter value since reset: 21000000000 ticks, which is 7 seconds at
  // 3 GHz.
  MeasureBootTiming(timing, 3000000000ULL * 7, kScriptedClock);
  EXPECT_EQ(timing.counterHz, GetParam().expectedHz);
  // Just the first call is looked at: the measuring stall has to come before any other use of the
  // firmware.
  const bool stalled =
      !firmware.calls().empty() && firmware.calls()[0] == fake_firmware::Stall(TSC_MEASURE_MICROSECONDS);
  EXPECT_EQ(stalled, GetParam().stalls);
  EXPECT_EQ((timing.flags & kTimingNoHz) != 0, GetParam().expectedHz == 0);
  // 21000000000 * 1000000000 is 2.1e19, more than 64 bits hold, so the expected value is worked
  // out in 128 bits.
  const unsigned __int128 ns = static_cast<unsigned __int128>(3000000000ULL * 7) * 1000000000u;
  EXPECT_EQ(timing.sinceReset, GetParam().expectedHz == 0 ? 0 : static_cast<UINT64>(ns / GetParam().expectedHz));
  // This firmware was given no configuration table, so the walk ends at its first step while the
  // frequency is still found.
  EXPECT_EQ(timing.fpdt, FpdtStatus::NoAcpi);
  // `cpu` is about to go out of scope; the global must not keep pointing at it.
  scripted = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Cpus, FrequencyTest, ::testing::ValuesIn(kFrequencyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NanosecondsTest, ExactAndSaturating) {
  EXPECT_EQ(NanosecondsOf(3000000000ULL, 3000000000ULL), 1000000000ULL);
  EXPECT_EQ(NanosecondsOf(1, 1000000), 1000u);
  // The product of ticks and 10^9 is about 1.2e23 and would overflow 64 bits, so this fails if the
  // conversion simply multiplies first.
  EXPECT_EQ(NanosecondsOf(123456789012345ULL, 2500000000ULL), 49382715604938ULL);
  // At 1 MHz a tick is 1000 ns, so the largest tick count has no 64-bit answer; the largest value
  // is given in its place, not a wrapped small one.
  EXPECT_EQ(NanosecondsOf(~0ULL, 1000000), ~0ULL) << "saturates";
  for (const UINT64 ticks : {~0ULL, 987654321987654321ULL, 1ULL << 40}) {
    // Both ends of the accepted range are tried. The odd 7 Hz keeps the division from coming out
    // even, so the handling of remainders is compared with the 128-bit result too.
    for (const UINT64 hz : {HIGHEST_TSC_HZ, 2893000000ULL, LOWEST_TSC_HZ + 7}) {
      const unsigned __int128 exact = static_cast<unsigned __int128>(ticks) * 1000000000u / hz;
      const UINT64 expected = exact > ~0ULL ? ~0ULL : static_cast<UINT64>(exact);
      EXPECT_EQ(NanosecondsOf(ticks, hz), expected) << ticks << " at " << hz;
    }
  }
  // An unknown frequency is passed as 0 and must give 0, not a division by zero.
  EXPECT_EQ(NanosecondsOf(12345, 0), 0u);
}

struct FlagsCase {
  const char* name;
  FpdtStatus fpdt;
  FirmwareBootRecord record;
  UINT64 hz;
  UINT64 sinceReset;
  UINT8 flags;
  const char* text;
};

// A zero stamp is flagged but skipped when the order is judged: in {start, 0, load} the third
// stamp is still compared with the first. The flag for ticks needs a wide margin: 900 s and more
// against 3 s since reset sets it, 4.1 s against 1 s does not. Without a frequency there is no
// time to compare with, so the last row lacks that flag although its stamps are huge.
const FlagsCase kFlagsCases[] = {
    {"Sound", FpdtStatus::Found, {kResetEnd, kLoadImage, kStartImage}, 3000000000, 9000000000, 0, "none"},
    {"NoFpdtNothingToFlag", FpdtStatus::NoFpdt, {}, 3000000000, 9000000000, 0, "none"},
    {"NoFrequency", FpdtStatus::NoFpdt, {}, 0, 0, kTimingNoHz, "no-hz"},
    {"ZeroLoadImage", FpdtStatus::Found, {kResetEnd, 0, kStartImage}, 3000000000, 9000000000, kTimingZero, "zero"},
    {"Decreasing",
     FpdtStatus::Found,
     {kLoadImage, kResetEnd, kStartImage},
     3000000000,
     9000000000,
     kTimingDecreasing,
     "decreasing"},
    {"DecreasingAcrossAZero",
     FpdtStatus::Found,
     {kStartImage, 0, kLoadImage},
     3000000000,
     9000000000,
     kTimingZero | kTimingDecreasing,
     "zero,decreasing"},
    // ResetEnd in 3 GHz ticks after 3 s: 9e9 where at most 3e9 ns are possible.
    {"TicksWhereNsAreDue",
     FpdtStatus::Found,
     {900000000000, 1200000000000, 1230000000000},
     3000000000,
     3000000000,
     kTimingTicks,
     "ticks"},
    {"StampsAFewTimesLongerAreNotTicks",
     FpdtStatus::Found,
     {kResetEnd, kLoadImage, kStartImage},
     3000000000,
     1000000000,
     0,
     "none"},
    {"Everything",
     FpdtStatus::Found,
     {0, 1230000000000, 900000000000},
     0,
     0,
     kTimingZero | kTimingDecreasing | kTimingNoHz,
     "zero,decreasing,no-hz"},
};

class FlagsTest : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(FlagsTest, FlagsWhatTheMachineCanSee) {
  const FlagsCase& row = GetParam();
  BootTiming timing = {};
  timing.fpdt = row.fpdt;
  timing.record = row.record;
  timing.counterHz = row.hz;
  timing.sinceReset = row.sinceReset;
  // The flags are worked out from the four inputs set above, so a row needs neither firmware nor
  // tables.
  EXPECT_EQ(BootTimingFlags(timing), row.flags);
  CHAR8 text[32];
  BootTimingFlagsText(row.flags, text);
  EXPECT_EQ(std::string(text), row.text);
}

INSTANTIATE_TEST_SUITE_P(Figures, FlagsTest, ::testing::ValuesIn(kFlagsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FlagsTextTest, AllFourFitTheField) {
  CHAR8 text[32];
  // The longest text is 27 characters and its terminator, 28 of the 32 bytes. A further flag word
  // would need the buffers checked again.
  BootTimingFlagsText(kTimingZero | kTimingDecreasing | kTimingTicks | kTimingNoHz, text);
  EXPECT_EQ(std::string(text), "zero,decreasing,ticks,no-hz");
}

// ---- The device inventory.

std::vector<UINT8> Path(std::initializer_list<std::vector<UINT8>> nodes) {
  std::vector<UINT8> path;
  for (const std::vector<UINT8>& node : nodes) path.insert(path.end(), node.begin(), node.end());
  // The end node closes every path: type, subtype and a 16-bit little-endian length of 4, the bare
  // header.
  path.insert(path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return path;
}
// PciRoot(0)/Pci(device, function), as OVMF gives them.
std::vector<UINT8> PciPath(UINT8 device, UINT8 function) {
  // A 12-byte ACPI node for the PCI root bridge (PNP0A03, instance 0), then a 6-byte PCI node. In
  // the PCI node the function comes before the device, the reverse of this function's parameters.
  return Path({{0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}, {0x01, 0x01, 6, 0, function, device}});
}

TEST(DevicePathHashTest, WalksToTheEndNodeWithinBounds) {
  const std::vector<UINT8> a = PciPath(3, 0), b = PciPath(4, 0);
  // The second path is a separate temporary with the same bytes, so equal hashes show that the
  // content counts and not the address.
  EXPECT_EQ(DevicePathHash(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(a.data())),
            DevicePathHash(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(PciPath(3, 0).data())));
  EXPECT_NE(DevicePathHash(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(a.data())),
            DevicePathHash(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(b.data())));
  // Bytes after the end node are not the path's.
  std::vector<UINT8> trailing = a;
  trailing.insert(trailing.end(), {0x55, 0x66, 0x77});
  EXPECT_EQ(DevicePathHash(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(trailing.data())),
            DevicePathHash(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(a.data())));
  // A node shorter than its header ends the walk there: read no further
  // than the broken node's header (the sanitizer sees any byte past it).
  // Two paths broken after the same first node hash alike.
  std::vector<UINT8> broken = PciPath(3, 0), otherwiseBroken;
  // The first node is 12 bytes long, so what is left is a whole node with no end node behind it.
  broken.resize(12);  // PciRoot(0) alone
  otherwiseBroken = broken;
  broken.insert(broken.end(), {0x01, 0x01, 2, 0});
  // Lengths of 2 and 0 are both less than the 4-byte header. A zero would keep the walk on the
  // spot for ever, and equal hashes show that the broken node itself adds nothing.
  otherwiseBroken.insert(otherwiseBroken.end(), {0x01, 0x01, 0, 0});
  EXPECT_EQ(DevicePathHash(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(broken.data())),
            DevicePathHash(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(otherwiseBroken.data())));
  EXPECT_NE(DevicePathHash(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(broken.data())),
            DevicePathHash(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(a.data())));
  // No end node: the walk stops at DEVICE_PATH_LONGEST bytes.
  std::vector<UINT8> endless;
  while (endless.size() < DEVICE_PATH_LONGEST + 64) endless.insert(endless.end(), {0x01, 0x01, 8, 0, 1, 2, 3, 4});
  // Both inputs are longer than the limit and agree up to it; they differ only in what follows.
  // Equal hashes therefore mean that nothing past the limit was taken in.
  std::vector<UINT8> longer = endless;
  longer.resize(longer.size() + 4096, 0x01);
  EXPECT_EQ(DevicePathHash(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(endless.data())),
            DevicePathHash(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(longer.data())));
  // A handle may have no device path; the hash then just has to accept null and give the same
  // value each time.
  EXPECT_EQ(DevicePathHash(nullptr), DevicePathHash(nullptr));
}

// "<n>/<hash>" of class `name` in a devices text.
std::string ClassOf(const std::string& text, const std::string& name) {
  std::smatch match;
  // The first class follows "dev=" and the others a comma, hence the two leading characters
  // allowed. A class that is absent gives "(none)", which shows up plainly in a failed comparison.
  if (!std::regex_search(text, match, std::regex("[=,]" + name + ":([0-9]+/[0-9A-F]{8})"))) return "(none)";
  return match[1];
}

class InventoryTest : public ::testing::Test {
 protected:
  void SetUp() override { firmware.InstallReferences(); }

  std::string Take(bool report = true) {
    // Forgets the calls of an earlier take, so that Lines() afterwards tells what this one printed
    // and nothing older.
    firmware.ClearCalls();
    DeviceInventory inventory;
    // The report argument decides only whether a class that cannot be listed is printed; the
    // figures must be the same either way.
    TakeDeviceInventory(inventory, report);
    CHAR8 text[DEVICES_TEXT_BYTES];
    DeviceInventoryText(inventory, text);
    EXPECT_EQ(firmware.LiveBlocks(), 0u) << "every handle buffer is freed";
    EXPECT_EQ(firmware.faults(), std::vector<std::string>{});
    return text;
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const auto& call : firmware.calls()) {
      // Printed text is 16 bits wide and is narrowed one character at a time, which is enough for
      // the ASCII lines compared here.
      if (call.kind == CallKind::Print) lines.emplace_back(call.text.begin(), call.text.end());
    }
    return lines;
  }

  fake_firmware::FakeFirmware firmware;
};

TEST_F(InventoryTest, SameDevicesSameFiguresInAnyOrder) {
  for (UINT8 d = 1; d <= 4; ++d) firmware.AddDevice(EFI_PCI_IO_PROTOCOL_GUID, PciPath(d, 0));
  firmware.AddDevice(EFI_BLOCK_IO_PROTOCOL_GUID, PciPath(3, 0));
  // A handle without a device path still counts as a device: the text below expects gop:1.
  firmware.AddDevice(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, {});  // no device path
  const std::string first = Take();
  EXPECT_TRUE(std::regex_match(first, std::regex("dev=blk:1/[0-9A-F]{8},pci:4/[0-9A-F]{8},usb:0/00000000,"
                                                 "net:0/00000000,gop:1/[0-9A-F]{8}")))
      << first;
  // Firmware may list its handles in another order on the next boot. The hash of a class must not
  // depend on that, or unchanged hardware would look changed.
  firmware.reverseHandleOrder = true;
  EXPECT_EQ(Take(), first);
  EXPECT_EQ(Lines(), std::vector<std::string>{});
}

TEST_F(InventoryTest, AGoneDeviceChangesItsClassOnly) {
  for (UINT8 d = 1; d <= 3; ++d) firmware.AddDevice(EFI_PCI_IO_PROTOCOL_GUID, PciPath(d, 0));
  const EFI_HANDLE usb = firmware.AddDevice(EFI_USB_IO_PROTOCOL_GUID, PciPath(5, 1));
  const EFI_HANDLE disk = firmware.AddDevice(EFI_BLOCK_IO_PROTOCOL_GUID, PciPath(5, 2));
  firmware.AddDevice(EFI_BLOCK_IO_PROTOCOL_GUID, PciPath(6, 0));
  const std::string before = Take();
  firmware.RemoveDevice(usb);
  firmware.RemoveDevice(disk);
  const std::string after = Take();
  // Only the classes that lost a device changed, in count and hash.
  EXPECT_EQ(ClassOf(after, "pci"), ClassOf(before, "pci"));
  // The first two characters are the count and its slash, and from position 2 on comes the hash.
  // That split works for counts of one digit, which is all these tests have.
  EXPECT_EQ(ClassOf(before, "usb").substr(0, 2), "1/");
  EXPECT_EQ(ClassOf(after, "usb"), "0/00000000");
  EXPECT_EQ(ClassOf(before, "blk").substr(0, 2), "2/");
  EXPECT_EQ(ClassOf(after, "blk").substr(0, 2), "1/");
  // One block device remains, so the class is not empty; its hash must differ because it now
  // covers a different set of paths.
  EXPECT_NE(ClassOf(after, "blk").substr(2), ClassOf(before, "blk").substr(2));
}

TEST_F(InventoryTest, AClassThatCannotBeListedIsOneLineAndNoFigures) {
  firmware.AddDevice(EFI_USB_IO_PROTOCOL_GUID, PciPath(5, 1));
  firmware.AddDevice(EFI_BLOCK_IO_PROTOCOL_GUID, PciPath(5, 2));
  firmware.FailLocate(EFI_USB_IO_PROTOCOL_GUID, EFI_OUT_OF_RESOURCES);
  const std::string text = Take();
  // A class that could not be listed has a count of 0 and a hash of all ones; an empty class has a
  // hash of zero. A reader can so tell a failure from a device that is gone.
  EXPECT_EQ(ClassOf(text, "usb"), "0/FFFFFFFF");
  // The failure stays within its class: the block device is still counted.
  EXPECT_EQ(ClassOf(text, "blk").substr(0, 2), "1/");
  EXPECT_EQ(Lines(), std::vector<std::string>{"reboot-stress: devices: usb not listed (Out of Resources)\r\n"});
  // The same failure without reporting: same figures, no line. Take() has cleared the earlier
  // calls, so the next check does not see the line printed above.
  EXPECT_EQ(Take(/*report=*/false), text);
  EXPECT_EQ(Lines(), std::vector<std::string>{}) << "quiet unless devices=on";
}

// ---- A boot with the settings: lines and journal fields.

class FirmwareViewBootTest : public journal_test::JournalFixture {
 protected:
  void SetUp() override {
    // The configuration table leads into these tables, so they are a member that lives through the
    // boot. A test may still spoil them after this and before it boots.
    tables = AcpiTables::Good(kResetEnd, kLoadImage, kStartImage);
    firmware.SetConfigurationTable(tables.entries, 2);
    firmware.AddDevice(EFI_PCI_IO_PROTOCOL_GUID, PciPath(1, 0));
    firmware.AddDevice(EFI_PCI_IO_PROTOCOL_GUID, PciPath(2, 0));
    firmware.AddDevice(EFI_BLOCK_IO_PROTOCOL_GUID, PciPath(2, 0));
  }
  AcpiTables tables;
};

// The stamps are fixed by the tables and matched exactly. Flags, frequency and time since reset
// depend on the processor that runs the test, so only their form is matched.
const std::string kTimingLine =
    "reboot-stress: firmware boot source=fpdt fpdt=ok reset-end=1500000000 load-image=4000000000 "
    "start-image=4100000000 flags=[a-z,-]+ tsc-hz=[0-9]+ since-reset=[0-9]+";
const std::string kDevicesLine =
    "reboot-stress: devices dev=blk:1/[0-9A-F]{8},pci:2/[0-9A-F]{8},usb:0/00000000,net:0/00000000,gop:0/00000000";

TEST_F(FirmwareViewBootTest, TimingAndDevicesLinesBeforeTheCountdown) {
  firmware.SetLoadOptions(u"reboot-stress.efi timing=on devices=on");
  EXPECT_FALSE(Boot().returned);
  const std::vector<std::string> lines = OwnLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(kTimingLine))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(kDevicesLine))) << lines[1];
  // Both before the first prompt, and the countdown whole after them.
  const auto& calls = firmware.calls();
  std::size_t firstPrompt = 0;
  // Stops at the first print that begins with the prompt's head; rfind with position 0 asks for
  // exactly that. If there is none, the index ends at the size and later checks fail.
  while (
      firstPrompt < calls.size() &&
      !(calls[firstPrompt].kind == CallKind::Print &&
        std::string(calls[firstPrompt].text.begin(), calls[firstPrompt].text.end()).rfind(countdown::kPromptHead, 0) ==
            0)) {
    ++firstPrompt;
  }
  std::size_t ownBefore = 0;
  // Counts every print before the prompt, whoever made it, so a stray line between the two
  // expected ones and the countdown would be noticed.
  for (std::size_t i = 0; i < firstPrompt; ++i) ownBefore += calls[i].kind == CallKind::Print;
  EXPECT_EQ(ownBefore, 2u);
  EXPECT_EQ(Prompts(), 5u);
  ExpectNoFirmwareMisuse();
}

TEST_F(FirmwareViewBootTest, WithoutAnFpdtTheLineSaysWhy) {
  // The signature is spoilt and the checksum repaired, so the reason printed must be the XSDT.
  // With no table to quote, the source becomes the counter and the three stamps print as 0.
  tables.xsdt[0] = 'R';  // an XSDT no longer
  AcpiTables::FixChecksum(tables.xsdt, 9);
  firmware.SetLoadOptions(u"reboot-stress.efi timing=on");
  EXPECT_FALSE(Boot().returned);
  const std::vector<std::string> lines = OwnLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("reboot-stress: firmware boot source=tsc fpdt=bad-xsdt reset-end=0 "
                                                    "load-image=0 start-image=0 flags=[a-z,-]+ tsc-hz=[0-9]+ "
                                                    "since-reset=[0-9]+")))
      << lines[0];
  EXPECT_EQ(firmware.deviceCalls(), std::vector<std::string>{}) << "devices were not asked for";
}

TEST_F(FirmwareViewBootTest, WithoutTheSettingsNoFirmwareCallAndNoLine) {
  // Leaving the settings out and turning them off by name must come to the same: a plain
  // countdown.
  for (const char16_t* options : {u"reboot-stress.efi", u"reboot-stress.efi timing=off devices=off journal=off"}) {
    firmware.SetLoadOptions(options);
    EXPECT_FALSE(Boot().returned);
    EXPECT_EQ(OwnLines(), std::vector<std::string>{});
    EXPECT_EQ(firmware.deviceCalls(), std::vector<std::string>{});
    // Comparing each call with the measuring stall catches a frequency measured for nobody, which
    // would lengthen the boot without printing anything.
    for (const auto& call : firmware.calls()) {
      EXPECT_NE(call, fake_firmware::Stall(TSC_MEASURE_MICROSECONDS)) << "no counter measured";
    }
  }
}

TEST_F(FirmwareViewBootTest, EveryRecordOfTheBootCarriesTheFigures) {
  firmware.SetLoadOptions(u"reboot-stress.efi journal=on");
  MakeJournal(8);
  EXPECT_FALSE(Boot().returned);
  EXPECT_EQ(OwnLines().size(), 1u) << "the journal's line only: timing and devices are off";
  const journal::Contents contents = ReadJournal();
  // The boot leaves two records, and the loop checks the figures in both, since either may be the
  // last one a reader finds.
  ASSERT_EQ(contents.history.size(), 2u);
  for (const journal::Record& record : contents.history) {
    SCOPED_TRACE(record.mark);
    ASSERT_TRUE(record.timing.has_value());
    EXPECT_EQ(record.timing->fpdt, "ok");
    EXPECT_EQ(record.timing->resetEnd, kResetEnd);
    EXPECT_EQ(record.timing->loadImageStart, kLoadImage);
    EXPECT_EQ(record.timing->startImageStart, kStartImage);
    EXPECT_GT(record.timing->tscHz, 0u);
    ASSERT_TRUE(record.devices.has_value());
    ASSERT_EQ(record.devices->size(), 5u);
    // Classes keep the fixed order blk, pci, usb, net, gop, so index 1 is the two PCI devices from
    // SetUp.
    EXPECT_EQ((*record.devices)[0].name, "blk");
    EXPECT_EQ((*record.devices)[0].handles, 1u);
    EXPECT_EQ((*record.devices)[1].handles, 2u);
    // No USB device was added: the class is listed with a count of 0, which differs from a class
    // that could not be listed.
    EXPECT_TRUE((*record.devices)[2].listed);
    EXPECT_EQ((*record.devices)[2].handles, 0u);
  }
  EXPECT_EQ(contents.history[0].fields.at("dev"), contents.history[1].fields.at("dev"));
}

// The longest record the machine can write still holds every field whole:
// each figure at its widest, a status without a name, a clock's worst.
TEST(JournalRecordLengthTest, TheWidestRecordFitsItsBlock) {
  const std::string run = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C";
  // The stamps are 2^64 - 1, twenty digits each, and all four flag words are present.
  const std::string timing =
      "fpdt=no-record reset-end=18446744073709551615 load-image=18446744073709551615 "
      "start-image=18446744073709551615 flags=zero,decreasing,ticks,no-hz tsc-hz=99999999999";
  const std::string devices =
      "dev=blk:9999/FFFFFFFF,pci:9999/FFFFFFFF,usb:9999/FFFFFFFF,net:9999/FFFFFFFF,gop:9999/FFFFFFFF";
  // Strictly less, because the buffers must also hold the terminator.
  ASSERT_LT(timing.size(), static_cast<std::size_t>(TIMING_TEXT_BYTES));
  ASSERT_LT(devices.size(), static_cast<std::size_t>(DEVICES_TEXT_BYTES));
  // The read status is error 99, beyond the named errors, so it takes the form of a status without
  // a name. The clock fields of 63 are no valid time; they stand for whatever a broken clock may
  // report and must not upset the record.
  JournalEntry entry = {.seq = 9999999999,
                        .boot = 9999999999,
                        .resets = 9999999999,
                        .mark = JournalMark::ResetIssued,
                        .end = journal_layout::kEndReadWarning,
                        .read = 0x8000000000000063ULL,
                        .reset = "warm",
                        .previous = journal_layout::kPrevUnexpected,
                        .torn = journal_layout::kMostRecords,
                        .timestampCounter = ~0ULL,
                        .time = {9999, 63, 63, 63, 63, 63, 0, 999999999, 0, 0, 0},
                        .timing = timing.c_str(),
                        .devices = devices.c_str()};
  JournalBlock block;
  FormatJournalRecord(block, run.c_str(), entry);
  std::string bytes = journal::NewJournal(run, 2);
  // Puts the record over the third block of a new journal, so that the host's parser reads exactly
  // the bytes the machine would write.
  bytes.replace(2 * journal_layout::kRecordBytes, journal_layout::kRecordBytes, reinterpret_cast<const char*>(block),
                journal_layout::kRecordBytes);
  journal::Contents contents;
  std::string error;
  ASSERT_TRUE(journal::ParseJournal(bytes, contents, error)) << error;
  // A record cut short or malformed would not be taken into the history; the raw block is then
  // printed to show where it ended.
  ASSERT_EQ(contents.history.size(), 1u) << std::string(reinterpret_cast<const char*>(block), sizeof block);
  const journal::Record& record = contents.history[0];
  // Dropping the four characters of "dev=" leaves the value alone. Comparing it whole shows that
  // nothing was cut from the longest field.
  EXPECT_EQ(record.fields.at("dev"), devices.substr(4));
  EXPECT_EQ(record.fields.at("tsc-hz"), "99999999999");
  ASSERT_TRUE(record.devices.has_value());
  // The last class is the one to suffer first if the text were cut. All ones is a legal hash here
  // since the count is not 0.
  EXPECT_EQ((*record.devices)[4].hash, 0xFFFFFFFFu);
  EXPECT_TRUE((*record.devices)[4].listed) << "only 0/FFFFFFFF is a class not listed";
}

}  // namespace
