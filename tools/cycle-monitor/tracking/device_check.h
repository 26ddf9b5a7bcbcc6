// Holds every cycle's device inventory (the machine's devices line or its
// journal record) to the run's baseline: the first inventory seen, or one
// given. A cycle whose devices differ fails with outcome device-change,
// naming each class that changed; so does one that shows no inventory once
// the run has a baseline, as its devices went unchecked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/cycle-monitor/tracking/cycle_record.h"
#include "tools/journal/journal_reader.h"

namespace cycle_monitor {

// "blk:2/0A1B2C3D,pci:..." as the machine prints it.
std::string InventoryText(const journal::DeviceInventory& inventory);

// What differs from `baseline`, class by class ("usb 1 -> 0 handles, hash
// 0A1B2C3D -> 00000000; blk ..."); empty when nothing does.
std::string DeviceChanges(const journal::DeviceInventory& baseline, const journal::DeviceInventory& inventory);

// --device-baseline: an inventory as printed (with or without "dev="), or a
// file holding one (a saved console log or journal dump of a good boot: its
// first devices line or dev= field). False with a one-line `error` otherwise.
bool ReadDeviceBaseline(const std::string& value, journal::DeviceInventory& inventory, std::string& error);

class DeviceCheck {
 public:
  explicit DeviceCheck(std::optional<journal::DeviceInventory> baseline = std::nullopt)
      : baseline_(std::move(baseline)), given_(baseline_.has_value()) {}

  // Holds `record` to the baseline, or takes its inventory as the baseline
  // when there is none yet. A cycle that passed otherwise becomes a device
  // change; one that failed otherwise keeps its outcome, its reason naming
  // the change too. Cycles that never reached the application (a hang, a
  // failed boot) are not asked for an inventory.
  void Check(CycleRecord& record);

  const std::optional<journal::DeviceInventory>& baseline() const { return baseline_; }
  // Where the baseline came from: "--device-baseline", "cycle N"; empty: none yet.
  std::string BaselineSource() const;

 private:
  std::optional<journal::DeviceInventory> baseline_;
  bool given_ = false;
  std::uint64_t baseline_cycle_ = 0;
};

}  // namespace cycle_monitor
