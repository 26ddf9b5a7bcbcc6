#include "app/boot_timing.h"

#include "firmware/firmware_references.h"

namespace {

UINT64 ReadHardwareCounter() { return __builtin_ia32_rdtsc(); }

void HardwareCpuid(UINT32 leaf, UINT32* regs) {
  __asm__ volatile("cpuid" : "=a"(regs[0]), "=b"(regs[1]), "=c"(regs[2]), "=d"(regs[3]) : "a"(leaf), "c"(0));
}

UINT64 Bounded(UINT64 hz) { return hz >= LOWEST_TSC_HZ && hz <= HIGHEST_TSC_HZ ? hz : 0; }

}  // namespace

const CpuClock kHardwareClock = {&ReadHardwareCounter, &HardwareCpuid};

UINT64 NanosecondsOf(UINT64 ticks, UINT64 hz) {
  if (hz == 0) return 0;
  const UINT64 seconds = ticks / hz;
  // The fraction of a second three decimal digits at a time: the remainder
  // is below hz (at most HIGHEST_TSC_HZ), so a thousand times it fits where
  // 10^9 times it would not.
  UINT64 rest = ticks % hz, fraction = 0;
  for (UINTN i = 0; i < 3; ++i) {
    rest *= 1000;
    fraction = fraction * 1000 + rest / hz;
    rest %= hz;
  }
  // Past 18446744072 s (584 years) the nanoseconds no longer fit.
  if (seconds > 18446744072ULL) return ~0ULL;
  return seconds * 1000000000ULL + fraction;
}

UINT8 BootTimingFlags(const BootTiming& timing) {
  UINT8 flags = timing.counterHz == 0 ? kTimingNoHz : 0;
  if (timing.fpdt != FpdtStatus::Found) return flags;
  const UINT64 stamps[] = {timing.record.resetEnd, timing.record.loadImageStart, timing.record.startImageStart};
  UINT64 before = 0;  // the last stamp that was recorded
  for (UINT64 stamp : stamps) {
    if (stamp == 0) {
      flags |= kTimingZero;
      continue;
    }
    if (stamp < before) flags |= kTimingDecreasing;
    // Only this way round: a counter that kept counting through the reset
    // makes the time since reset long, not short.
    if (timing.sinceReset != 0 && stamp / TICKS_FACTOR > timing.sinceReset) flags |= kTimingTicks;
    before = stamp;
  }
  return flags;
}

void MeasureBootTiming(BootTiming& timing, UINT64 entryCounter, const CpuClock& clock) {
  timing.record = {};
  timing.fpdt = FindFirmwareBootRecord(SavedSystemTable->ConfigurationTable, SavedSystemTable->NumberOfTableEntries,
                                       timing.record);
  // CPUID: leaf 0x15's crystal times its ratio; else leaf 0x16's base
  // frequency, which the counter runs at where leaf 0x15 gives no crystal.
  UINT32 regs[4];
  clock.cpuid(0, regs);
  const UINT32 highestLeaf = regs[0];
  UINT64 hz = 0;
  if (highestLeaf >= 0x16) {
    clock.cpuid(0x16, regs);
    hz = static_cast<UINT64>(regs[0] & 0xFFFF) * 1000000;
  }
  if (highestLeaf >= 0x15) {
    clock.cpuid(0x15, regs);
    if (regs[0] != 0 && regs[1] != 0 && regs[2] != 0) hz = static_cast<UINT64>(regs[2]) * regs[1] / regs[0];
  }
  if (Bounded(hz) == 0) {
    // Else the counter against the firmware's Stall.
    hz = 0;
    const UINT64 before = clock.readCounter();
    if (!EFI_ERROR(SavedBootServices->Stall(TSC_MEASURE_MICROSECONDS))) {
      constexpr UINT64 kPerSecond = 1000000 / TSC_MEASURE_MICROSECONDS;
      const UINT64 ticks = clock.readCounter() - before;
      if (ticks <= HIGHEST_TSC_HZ / kPerSecond) hz = ticks * kPerSecond;
    }
  }
  hz = Bounded(hz);
  timing.counterHz = hz;
  timing.sinceReset = NanosecondsOf(entryCounter, hz);
  timing.flags = BootTimingFlags(timing);
}
