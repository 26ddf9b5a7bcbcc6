#include "tools/cycle-monitor/tracking/cycle_record.h"

namespace cycle_monitor {

std::string_view OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kReset: return "reset";
    case Outcome::kStopped: return "stopped";
    case Outcome::kHang: return "hang";
    case Outcome::kAnomaly: return "anomaly";
    case Outcome::kBootFailure: return "boot-failure";
    case Outcome::kSlowBoot: return "slow-boot";
    case Outcome::kUnexpectedReset: return "unexpected-reset";
    case Outcome::kDeviceChange: return "device-change";
  }
  return "anomaly";
}

}  // namespace cycle_monitor
