// This boot's timing as the machine sees it: the firmware's own stamps from
// the FPDT (app/firmware_boot_record.h) where it publishes them, and the
// time since reset from the CPU's timestamp counter at entry, at a frequency
// CPUID gives (leaf 0x15, else 0x16) or one measured against Stall. Integer
// arithmetic only. Values the machine can tell are bogus are flagged, never
// dropped: the figures stay raw.
#pragma once
#include "app/firmware_boot_record.h"

// What the machine can tell is wrong with the figures, as bits.
enum BootTimingFlag : UINT8 {
  kTimingZero = 1,        // an FPDT stamp is zero: not recorded
  kTimingDecreasing = 2,  // reset end, load-image and start-image are not in order
  kTimingTicks = 4,       // an FPDT stamp is far beyond the time since reset: ticks, not ns
  kTimingNoHz = 8,        // the counter's frequency could not be had
};

// Above this many times the counter's time since reset, an FPDT stamp cannot
// be nanoseconds.
#define TICKS_FACTOR 100
// A measured or reported frequency outside these is none at all.
#define LOWEST_TSC_HZ 1000000ULL
#define HIGHEST_TSC_HZ 99999999999ULL
// The Stall the counter is measured against: 1 ms a boot, only where CPUID
// gives no frequency.
#define TSC_MEASURE_MICROSECONDS 1000

// The CPU's counters, behind pointers so that tests can script them.
struct CpuClock {
  UINT64 (*readCounter)();
  // regs: EAX, EBX, ECX, EDX of CPUID `leaf`, subleaf 0.
  void (*cpuid)(UINT32 leaf, UINT32* regs);
};
extern const CpuClock kHardwareClock;

// Filled by MeasureBootTiming.
struct BootTiming {
  FpdtStatus fpdt;
  FirmwareBootRecord record;  // zero unless fpdt is FpdtStatus::Found
  UINT64 counterHz;           // 0: not known
  UINT64 sinceReset;          // ns, from the counter at entry; 0 when the frequency is not known
  UINT8 flags;
};

// `ticks` at `hz` in nanoseconds, saturating; 0 when hz is 0.
UINT64 NanosecondsOf(UINT64 ticks, UINT64 hz);
// The flags the figures earn.
UINT8 BootTimingFlags(const BootTiming& timing);

// Fills `timing` for this boot: the FPDT walk, the frequency (CPUID leaf
// 0x15's crystal times its ratio, else leaf 0x16's base frequency, else a
// Stall of TSC_MEASURE_MICROSECONDS measured with the counter; out of bounds
// is none) and the flags.
void MeasureBootTiming(BootTiming& timing, UINT64 entryCounter, const CpuClock& clock);
