/*
 * Reduces each finished cycle to a plot point, and keeps fuller details only up to a cap per list.
 */
#include "tools/cycle-monitor/runs/run_record.h"

#include <algorithm>
#include <cmath>

namespace cycle_monitor {

void RunCycles::Add(const CycleRecord& record) {
  std::int32_t boot_ms = -1;
  if (record.boot_time) {
    // 12.3456 s becomes 12346 ms; the cap keeps a huge time from overflowing the 32-bit field.
    boot_ms = static_cast<std::int32_t>(std::min(std::llround(*record.boot_time * 1000.0), 2147483647LL));
  }
  points_.push_back({record.number, boot_ms, record.outcome});
  if (record.firmware_boot && !record.firmware_boot->flags.empty() && flagged_firmware_.size() < kMaxFailureDetails) {
    flagged_firmware_.push_back({record.number, *record.firmware_boot});
  }
  if (record.console_away > 0 && away_cycles_.size() < kMaxFailureDetails) {
    away_cycles_.push_back({record.number, record.began_at, record.ended_at, record.reason});
  }
  if (!IsFailure(record.outcome)) return;
  // Counted before the cap is checked: 2,500 failures give a count of 2,500 but 2,000 details.
  ++failure_count_;
  if (failures_.size() < kMaxFailureDetails) {
    failures_.push_back({record.number, record.boot_time, record.outcome, record.reason, record.began_at});
  }
}

}  // namespace cycle_monitor
